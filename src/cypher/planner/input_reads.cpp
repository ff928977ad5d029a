// The store an input reads, from its operators and expressions.
#include "cypher/planner/input_reads.h"

#include <algorithm>
#include <optional>
#include <string_view>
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

InputReads expr_reads(const std::optional<ast::Expr>& expr) {
    return expr ? expr_reads(*expr) : InputReads::Nothing;
}

// A name an operator binds that a record could mistake for an entity's bookkeeping field ("v.__id").
InputReads name_reads(std::string_view name) {
    return name.find(".__") == std::string_view::npos ? InputReads::Nothing : InputReads::More;
}

// What `op` itself reads, its inputs aside.
InputReads own_reads(const ir::LogicalOp& op) {
    switch (op.kind()) {
        case ir::OpKind::SingleRow:
        case ir::OpKind::EmptyRow:
        case ir::OpKind::Distinct:
        case ir::OpKind::Skip:
        case ir::OpKind::Limit:
        case ir::OpKind::CrossProduct:
        case ir::OpKind::CorrelatedJoin:
            return InputReads::Nothing;
        case ir::OpKind::Unwind: {
            const auto& unwind = *op.get_if<ir::Unwind>();
            return most(expr_reads(unwind.expr), name_reads(unwind.variable));
        }
        case ir::OpKind::Filter:
            return expr_reads(op.get_if<ir::Filter>()->predicate);
        case ir::OpKind::Project: {
            InputReads reads = InputReads::Nothing;
            for (const ast::ReturnItem& item : op.get_if<ir::Project>()->items) {
                reads = most(reads, expr_reads(item.expr));
                if (item.alias) reads = most(reads, name_reads(*item.alias));
            }
            return reads;
        }
        case ir::OpKind::Aggregate: {
            const auto& aggregate = *op.get_if<ir::Aggregate>();
            InputReads reads = InputReads::Nothing;
            for (const ast::Expr& key : aggregate.group_keys) reads = most(reads, expr_reads(key));
            for (const ir::AggregateExpr& each : aggregate.aggregates) {
                reads = most(reads, most(expr_reads(each.arg), expr_reads(each.second_arg)));
                if (each.alias) reads = most(reads, name_reads(*each.alias));
            }
            return reads;
        }
        case ir::OpKind::Sort: {
            InputReads reads = InputReads::Nothing;
            for (const ast::SortItem& item : op.get_if<ir::Sort>()->items) reads = most(reads, expr_reads(item.expr));
            return reads;
        }
        case ir::OpKind::Scan:
            return InputReads::Nodes;
        case ir::OpKind::IdLookup:
            return most(InputReads::Nodes, expr_reads(op.get_if<ir::IdLookup>()->id_expr));
        case ir::OpKind::IndexLookup: {
            const auto& lookup = *op.get_if<ir::IndexLookup>();
            InputReads reads = most(InputReads::Nodes, expr_reads(lookup.residual));
            for (const auto& [property, key] : lookup.keys) {
                if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&key.value)) {
                    reads = most(reads, expr_reads(expression->expr));
                }
            }
            return reads;
        }
        case ir::OpKind::FullTextLookup: {
            const auto& lookup = *op.get_if<ir::FullTextLookup>();
            return most(InputReads::Nodes, most(expr_reads(lookup.query), expr_reads(lookup.residual)));
        }
        case ir::OpKind::LeftOuterJoin:
            return expr_reads(op.get_if<ir::LeftOuterJoin>()->predicate);
        default:
            return InputReads::More;
    }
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
