// An ordering over a projection orders the same rows when it runs under the projection, on the expressions the
// projection gives in place of their names: a projection gives one row per row. Where the projection's items read
// nothing that can fail (variables, properties of nodes and relationships, grouping keys, literals, parameters),
// running it after the ordering meets every row alike, so the Sort goes under it. A LIMIT over renaming or
// projecting WITH clauses then finds the ordering straight over the rows it orders (a top-k, or the counts of a
// grouping ordered where they are made), and the projection runs for the rows the LIMIT keeps. An aggregate call a
// projection right over the Aggregate names reads that aggregate's column, as a variable naming the column does:
// renaming the counts of a grouping hides no ordering of them. A Sort over a RETURN, a `*` or anything else stays.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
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
        if (kind.is<ExprKind::Property>()) {
            if (!property_cannot_fail(item.expr, *project.input)) return false;
        } else if (!kind.is<ExprKind::Variable>() && !kind.is<ExprKind::Literal>() &&
                   !kind.is<ExprKind::Parameter>()) {
            return false;  // a `*` too
        }
    }
    return true;
}

// The column of the Aggregate `aggregate` an aggregate call `item` of a projection right over it reads, as the
// projection reads it: the one named as the call is written, else the one named by the item's alias.
std::optional<std::string> aggregate_column(const ast::ReturnItem& item, const ir::Aggregate& aggregate) {
    const auto* call = item.expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || !helpers::parse_agg_name(call->name)) return std::nullopt;
    const auto is_column = [&aggregate](const std::string& name) {
        return std::any_of(aggregate.aggregates.begin(), aggregate.aggregates.end(),
                           [&name](const ir::AggregateExpr& each) { return ir::agg_col_name(each) == name; });
    };
    const auto is_key = [&aggregate](const std::string& name) {
        return std::any_of(aggregate.group_keys.begin(), aggregate.group_keys.end(), [&name](const Expr& key) {
            return eval::column_name::expr_to_column_name(key) == name;
        });
    };
    std::string column = eval::column_name::expr_to_column_name(item.expr);
    if (!is_column(column) && !is_key(column) && item.alias) column = *item.alias;
    if (!is_column(column) || is_key(column)) return std::nullopt;
    return column;
}

// The items of `project` as they read its input: an aggregate call of the Aggregate right under it as the variable
// naming its column.
std::vector<ast::ReturnItem> items_as_read(const ir::Project& project) {
    std::vector<ast::ReturnItem> items;
    const auto* aggregate = project.input->get_if<ir::Aggregate>();
    for (const ast::ReturnItem& item : project.items) {
        items.push_back(item.clone());
        const std::optional<std::string> column =
            aggregate == nullptr ? std::nullopt : aggregate_column(item, *aggregate);
        if (!column) continue;
        if (!items.back().alias) items.back().alias = eval::column_name::expr_to_column_name(item.expr);
        items.back().expr = Expr(ExprKind::Variable{*column}, item.expr.span);
    }
    return items;
}

// Moves the Sort `op` under the projection right below it, where it may: whether it did (`op` is then the
// projection, over the Sort).
bool sink(LogicalOp& op) {
    auto* sort = op.get_if<ir::Sort>();
    if (sort == nullptr) return false;
    const auto* written = sort->input->get_if<ir::Project>();
    if (written == nullptr || !sort->input->subplans().empty() || !op.subplans().empty()) return false;
    // The projection as it reads its input, its own input borrowed for the checks below and handed back after.
    std::vector<ast::ReturnItem> read = items_as_read(*written);
    auto& written_input = sort->input->get_if<ir::Project>()->input;
    ir::Project project{std::move(written_input), std::move(read), written->is_return, written->star_scope};
    std::optional<std::vector<ast::SortItem>> under = [&]() -> std::optional<std::vector<ast::SortItem>> {
        if (!reads_nothing_failing(project)) return std::nullopt;
        std::vector<ast::SortItem> items;
        for (const ast::SortItem& item : sort->items) {
            const std::optional<validation::Scope> reads = names_read(item.expr);
            if (!reads) return std::nullopt;
            std::optional<Expr> moved = through_projection(project, item.expr, *reads);
            if (!moved) return std::nullopt;
            items.push_back(ast::SortItem{std::move(*moved), item.descending});
        }
        return items;
    }();
    written_input = std::move(project.input);
    if (!under) return false;
    ir::OpPtr projected = std::move(sort->input);
    auto& projection = *projected->get_if<ir::Project>();
    // As tall as the projection was: the plan keeps its height.
    Result<ir::OpPtr> ordered = LogicalOp::make(ir::Sort{std::move(projection.input), std::move(*under)});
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
