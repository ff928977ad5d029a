// An ordering over a projection orders the same rows when it runs under the projection, on the expressions the
// projection gives in place of their names: a projection gives one row per row. Where the projection's items read
// nothing that can fail (variables, properties, literals, parameters), running it after the ordering meets every
// row alike, so the Sort goes under it. A LIMIT over renaming or projecting WITH clauses then finds the ordering
// straight over the rows it orders (a top-k, or the counts of a grouping ordered where they are made), and the
// projection runs for the rows the LIMIT keeps. A Sort over a RETURN, a `*` or anything else stays.
#include <optional>
#include <utility>
#include <vector>

#include "cypher/planner/pass_index_seek.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace sort_below {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

bool reads_nothing_failing(const ir::Project& project) {
    if (project.is_return) return false;
    for (const ast::ReturnItem& item : project.items) {
        const ExprKind& kind = item.expr.kind;
        if (!kind.is<ExprKind::Variable>() && !kind.is<ExprKind::Property>() && !kind.is<ExprKind::Literal>() &&
            !kind.is<ExprKind::Parameter>()) {
            return false;  // a `*` too
        }
    }
    return true;
}

// Moves the Sort `op` under the projection right below it, where it may: whether it did (`op` is then the
// projection, over the Sort).
bool sink(LogicalOp& op) {
    auto* sort = op.get_if<ir::Sort>();
    if (sort == nullptr) return false;
    const auto* project = sort->input->get_if<ir::Project>();
    if (project == nullptr || !reads_nothing_failing(*project) || !sort->input->subplans().empty() ||
        !op.subplans().empty()) {
        return false;
    }
    std::vector<ast::SortItem> under;
    for (const ast::SortItem& item : sort->items) {
        const std::optional<validation::Scope> reads = names_read(item.expr);
        if (!reads) return false;
        std::optional<Expr> moved = through_projection(*project, item.expr, *reads);
        if (!moved) return false;
        under.push_back(ast::SortItem{std::move(*moved), item.descending});
    }
    ir::OpPtr projected = std::move(sort->input);
    auto& projection = *projected->get_if<ir::Project>();
    // As tall as the projection was: the plan keeps its height.
    Result<ir::OpPtr> ordered = LogicalOp::make(ir::Sort{std::move(projection.input), std::move(under)});
    if (!ordered.ok()) throw InternalError("a Sort moved under a projection grew the plan");
    projection.input = std::move(ordered).value();
    op.payload() = std::move(projected->payload());
    static_cast<void>(op.refresh_height());
    return true;
}

}  // namespace sort_below

void sort_below_projection(ir::LogicalOp& plan) {
    post_order(plan, [](ir::LogicalOp& op) {
        // A Sort moved down may stand over another such projection: it goes on down.
        ir::LogicalOp* at = &op;
        while (sort_below::sink(*at)) {
            at = at->get_if<ir::Project>()->input.get();
        }
    });
}

}  // namespace quillmere::cypher::planner::passes
