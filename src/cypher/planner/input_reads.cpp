// The store an input reads, from its operators and expressions.
#include "cypher/planner/input_reads.h"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/eval/functions.h"
#include "cypher/planner/expr_walk.h"

namespace quillmere::cypher::planner {

namespace {

using Kind = ast::ExprKind;

InputReads most(InputReads a, InputReads b) { return std::max(a, b); }

// What evaluating `expr` may read. Patterns and subqueries read relationships; the entity functions, label tests
// and the properties of node variables read nodes (a plain value under a variable reads nothing, but an integer
// there is taken for a node id by the entity functions).
InputReads expr_reads(const ast::Expr& expr) {
    InputReads reads = InputReads::Nothing;
    planner::expr_walk::any_expr(expr, [&reads](const ast::Expr& at) {
        const ast::ExprKind& kind = at.kind;
        if (kind.is<Kind::PatternComprehension>() || kind.is<Kind::Exists>() || kind.is<Kind::ExistsSubquery>() ||
            kind.is<Kind::PatternPredicate>()) {
            reads = InputReads::More;
            return true;
        }
        if (const auto* call = kind.get_if<Kind::FunctionCall>()) {
            if (eval::functions::may_read_store(call->name)) reads = most(reads, InputReads::Nodes);
        } else if (kind.is<Kind::HasLabel>()) {
            reads = most(reads, InputReads::Nodes);
        }
        return false;
    });
    return reads;
}

// A name an operator binds that a record could mistake for an entity's bookkeeping field ("v.__id").
InputReads name_reads(std::string_view name) {
    return name.find(".__") == std::string_view::npos ? InputReads::Nothing : InputReads::More;
}

// What `op` itself reads, its inputs aside: what its kind reads, what every expression it evaluates reads, and
// what the names it binds may be taken for.
InputReads own_reads(const ir::LogicalOp& op) {
    InputReads reads = InputReads::Nothing;
    switch (op.kind()) {
        case ir::OpKind::SingleRow:
        case ir::OpKind::Distinct:
        case ir::OpKind::Skip:
        case ir::OpKind::Limit:
        case ir::OpKind::CrossProduct:
        case ir::OpKind::CorrelatedJoin:
        case ir::OpKind::Unwind:
        case ir::OpKind::Filter:
        case ir::OpKind::Project:
        case ir::OpKind::Aggregate:
        case ir::OpKind::Sort:
        case ir::OpKind::LeftOuterJoin:
            break;
        case ir::OpKind::Scan:
        case ir::OpKind::IdLookup:
        case ir::OpKind::IndexLookup:
        case ir::OpKind::FullTextLookup:
            reads = InputReads::Nodes;
            break;
        default:
            return InputReads::More;
    }
    const auto expr = [&reads](const ast::Expr& each) { reads = most(reads, expr_reads(each)); };
    const auto statement = [](const ast::Statement&) {};  // only inside an expression, which expr_reads judges
    std::visit([&](const auto& payload) { expr_walk::each_child(payload, expr, statement); }, op.payload());
    if (const auto* unwind = op.get_if<ir::Unwind>()) reads = most(reads, name_reads(unwind->variable));
    if (const auto* project = op.get_if<ir::Project>()) {
        for (const ast::ReturnItem& item : project->items) {
            if (item.alias) reads = most(reads, name_reads(*item.alias));
        }
    }
    if (const auto* aggregate = op.get_if<ir::Aggregate>()) {
        for (const ir::AggregateExpr& each : aggregate->aggregates) {
            if (each.alias) reads = most(reads, name_reads(*each.alias));
        }
    }
    return reads;
}

}  // namespace

InputReads input_reads(const ir::LogicalOp& input) {
    InputReads reads = InputReads::Nothing;
    std::vector<const ir::LogicalOp*> pending{&input};
    while (!pending.empty() && reads != InputReads::More) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (ir::is_writing_kind(op->kind()) || op->kind() == ir::OpKind::Eager) continue;
        reads = most(reads, own_reads(*op));
        for (const ir::LogicalOp* below : op->inputs()) pending.push_back(below);
    }
    return reads;
}

}  // namespace quillmere::cypher::planner
