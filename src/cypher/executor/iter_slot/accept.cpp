// Engine choice: the operator table and the two expression tests, each walked on a heap work list.
#include "cypher/executor/iter_slot/accept.h"

#include <vector>

namespace quillmere::cypher::iter_slot {

namespace {

using ast::ExprKind;

// Two walks settle the engine choice. is_slot_supported goes down the plan from the root, tests
// the residual of an index or full-text lookup on the spot, and collects the operators that have
// expressions or an input to check; own_expressions_pass then judges those from the deepest up.
// Both expression tests share any_hit, which asks classify about one node at a time and stops at
// the first hit. The flag handed through decides only whether a variable or star counts as a hit.
enum class Hit : unsigned char { No, Yes, Descend };

// Whether `expr` itself decides the test; otherwise its children go on `pending`.
Hit classify(const ast::Expr& expr, bool is_bare_variable_test, std::vector<const ast::Expr*>& pending) {
    const ExprKind& kind = expr.kind;
    // Both kinds end the walk at this node. For the expression `n` the bare-variable test answers
    // true and the pattern test false.
    if (kind.is<ExprKind::Variable>() || kind.is<ExprKind::Star>()) return is_bare_variable_test ? Hit::Yes : Hit::No;
    // These four are a hit under either flag, so their bodies are not pushed or walked.
    if (kind.is<ExprKind::PatternComprehension>() || kind.is<ExprKind::Exists>() ||
        kind.is<ExprKind::ExistsSubquery>() || kind.is<ExprKind::PatternPredicate>()) {
        return Hit::Yes;
    }
    // Literal, Property, Parameter and HasLabel hold nothing either test looks for.
    ast::push_subexpressions(expr, pending);
    // any_hit treats Descend and No alike; what carries the walk on is whatever was just pushed on
    // `pending`.
    return Hit::Descend;
}

bool any_hit(const ast::Expr& root, bool is_bare_variable_test) {
    // The pointers are borrowed from the expression tree. The last one pushed is examined first,
    // which cannot change the answer, since one hit anywhere is enough.
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        // The pointer is copied out and popped before classify runs, because classify may push
        // onto the same vector and move its storage.
        const ast::Expr* expr = pending.back();
        pending.pop_back();
        if (classify(*expr, is_bare_variable_test, pending) == Hit::Yes) return true;
    }
    return false;
}

// The operator's own expressions, tested once its input has been accepted.
bool own_expressions_pass(const ir::LogicalOp& op) {
    // Each get_if below is dereferenced without a null check; that holds because the case has
    // already fixed the operator's kind.
    switch (op.kind()) {
        case ir::OpKind::Expand:
            for (const auto& [key, value] : op.get_if<ir::Expand>()->rel_properties) {
                if (expr_has_pattern_subquery(value)) return false;
            }
            return true;
        case ir::OpKind::Filter: return !expr_has_pattern_subquery(op.get_if<ir::Filter>()->predicate);
        case ir::OpKind::Project:
            for (const ast::ReturnItem& item : op.get_if<ir::Project>()->items) {
                // `*` as an item (RETURN *, WITH *) is projected by the interpreter; inside count(*) it reads
                // nothing.
                if (item.expr.kind.is<ExprKind::Star>() || expr_has_pattern_subquery(item.expr)) return false;
            }
            return true;
        case ir::OpKind::Sort:
            for (const ast::SortItem& item : op.get_if<ir::Sort>()->items) {
                if (expr_has_pattern_subquery(item.expr)) return false;
            }
            return true;
        case ir::OpKind::Aggregate: {
            const auto& aggregate = *op.get_if<ir::Aggregate>();
            for (const ast::Expr& key : aggregate.group_keys) {
                if (expr_has_pattern_subquery(key)) return false;
            }
            for (const ir::AggregateExpr& each : aggregate.aggregates) {
                if (expr_has_pattern_subquery(each.arg)) return false;
            }
            return true;
        }
        case ir::OpKind::Unwind: return !expr_has_pattern_subquery(op.get_if<ir::Unwind>()->expr);
        case ir::OpKind::Call:
            for (const ast::Expr& arg : op.get_if<ir::Call>()->args) {
                // Calls use the stricter test: an argument that is the whole variable `n` turns
                // the plan down, while `n.id` passes.
                if (expr_has_bare_variable(arg)) return false;
            }
            return true;
        // On the chain built by is_slot_supported, MaterializePath and ShortestPath end up here:
        // they were put there so that their input is walked, and they have no expression to test.
        default: return true;
    }
}

}  // namespace

// Whatever makes the pattern test true makes this one true as well, since the flag only adds hits.
bool expr_has_bare_variable(const ast::Expr& expr) { return any_hit(expr, true); }
bool expr_has_pattern_subquery(const ast::Expr& expr) { return any_hit(expr, false); }

// With Limit over Project over Filter over Scan, Limit is passed over, Project and Filter go on
// the chain and Scan ends the walk; the Filter's predicate is then tested before the Project's
// items.
bool is_slot_supported(const ir::LogicalOp& plan) {
    // The operators whose input must pass first, walked from the root down; then their own expressions, deepest
    // first, so the input is examined before the expressions.
    std::vector<const ir::LogicalOp*> chain;
    const ir::LogicalOp* op = &plan;
    while (true) {
        switch (op->kind()) {
            case ir::OpKind::Distinct:
            case ir::OpKind::Skip:
            case ir::OpKind::Limit:
                // These three are not put on the chain, as own_expressions_pass has nothing to
                // test on them. The `continue` restarts the while loop with the input as the
                // current operator.
                op = op->inputs().front();
                continue;
            case ir::OpKind::SingleRow:
            case ir::OpKind::EmptyRow:
            case ir::OpKind::Scan:
            case ir::OpKind::IdLookup:
            case ir::OpKind::CrossProduct:
            case ir::OpKind::Union:
            case ir::OpKind::CorrelatedJoin:
            case ir::OpKind::LeftOuterJoin:
            case ir::OpKind::CreateNode:
            case ir::OpKind::CreateEdge:
            case ir::OpKind::CreateSequence:
            case ir::OpKind::MatchCreate:
            case ir::OpKind::Delete:
            case ir::OpKind::SetProperty:
            case ir::OpKind::SetLabel:
            case ir::OpKind::SetProperties:
            case ir::OpKind::Remove:
            case ir::OpKind::Merge:
            case ir::OpKind::MatchMerge:
            case ir::OpKind::CreateIndex:
            case ir::OpKind::DropIndex:
                break;
            case ir::OpKind::IndexLookup: {
                // A lookup ends the walk, so its residual is tested here and not through the
                // chain. An absent residual passes.
                const auto& residual = op->get_if<ir::IndexLookup>()->residual;
                if (residual && expr_has_pattern_subquery(*residual)) return false;
                break;
            }
            case ir::OpKind::FullTextLookup: {
                const auto& lookup = *op->get_if<ir::FullTextLookup>();
                // A full-text residual is held to the stricter test, so a whole variable in it is
                // enough to turn the plan down, unlike in an index lookup.
                if (lookup.residual && expr_has_bare_variable(*lookup.residual)) return false;
                break;
            }
            case ir::OpKind::Expand:
            case ir::OpKind::Filter:
            case ir::OpKind::Project:
            case ir::OpKind::Sort:
            case ir::OpKind::Aggregate:
            case ir::OpKind::Unwind:
            case ir::OpKind::Call:
            case ir::OpKind::MaterializePath:
            case ir::OpKind::ShortestPath:
                chain.push_back(op);
                op = op->inputs().front();
                continue;
        }
        // A `break` inside the switch leaves only the switch and arrives here, which ends the
        // walk; the operators that go on to their input use `continue` and skip this line.
        break;
    }
    // The chain was filled from the root down, so reading it backwards gives the deepest operator
    // first.
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (!own_expressions_pass(**at)) return false;
    }
    return true;
}

}  // namespace quillmere::cypher::iter_slot
