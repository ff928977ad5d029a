// A DISTINCT over rows that are already distinct keeps every row, in order: rows holding a column that no two of
// them agree on differ as a whole, whatever their other columns hold. A node variable is such a column where the
// rows it comes from bind it once per row to nodes no two rows share: a scan or a lookup by id gives each node
// once, and filters, orderings, SKIP, LIMIT, DISTINCT and projections handing the variable on (renamed or not) keep
// a subset of those rows, one row for one. So a Distinct over a projection one of whose items hands on such a
// variable goes (`WITH DISTINCT p, p.name AS n` over a scan of p), and the rows above it are the ones below it; a
// grouping without aggregates by bare variables, one of them such a node (`WITH p, count(f) AS n WHERE n = 0`
// once the count is a pattern test), is the projection of its keys.
// Anything else that may repeat a node (a hop's end, a join, an UNWIND, an index lookup by a list, an
// aggregation) leaves the Distinct where it is.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace distinct_rows {

using ir::LogicalOp;
using ir::OpKind;

// Whether every row of `top` binds `name` to a node no other row of it binds it to, by what binds it below.
bool binds_once_per_row(const LogicalOp& top, std::string name) {
    const LogicalOp* op = &top;
    while (true) {
        switch (op->kind()) {
            case OpKind::Scan:
                return op->get_if<ir::Scan>()->variable == name;
            case OpKind::IdLookup:
                return op->get_if<ir::IdLookup>()->variable == name;
            case OpKind::Filter:
            case OpKind::Sort:
            case OpKind::Skip:
            case OpKind::Limit:
            case OpKind::Distinct:
                op = op->inputs().front();
                break;
            case OpKind::Project: {
                const auto& project = *op->get_if<ir::Project>();
                const std::string* from = handed_on_as(project, name);
                if (from == nullptr) return false;
                name = *from;
                op = project.input.get();
                break;
            }
            default:
                return false;
        }
    }
}

// Whether the rows `distinct` reads are distinct already: one column of its projection binds a node once per row.
bool is_redundant(const ir::Distinct& distinct) {
    const auto* project = distinct.input->get_if<ir::Project>();
    if (project == nullptr) return false;
    for (const ast::ReturnItem& item : project->items) {
        const std::string* from = bare_variable(item.expr);
        if (from == nullptr) continue;
        if (binds_once_per_row(*project->input, *from)) return true;
    }
    return false;
}

// Whether `aggregate` groups without aggregating, by bare variables one of which binds a node once per row: each
// row is a group of its own, the rows' keys.
bool is_redundant_grouping(const ir::Aggregate& aggregate) {
    if (!aggregate.aggregates.empty() || aggregate.group_keys.empty()) return false;
    bool is_distinct = false;
    for (const ast::Expr& key : aggregate.group_keys) {
        const std::string* name = bare_variable(key);
        if (name == nullptr) return false;
        is_distinct = is_distinct || binds_once_per_row(*aggregate.input, *name);
    }
    return is_distinct;
}

}  // namespace distinct_rows

void redundant_distinct(ir::LogicalOp& plan) {
    post_order(plan, [](ir::LogicalOp& op) {
        auto* grouping = op.get_if<ir::Aggregate>();
        if (grouping != nullptr && distinct_rows::is_redundant_grouping(*grouping)) {
            // As tall as the grouping: the plan keeps its height.
            std::vector<ast::ReturnItem> items;
            for (ast::Expr& key : grouping->group_keys) items.push_back(ast::ReturnItem{std::move(key), std::nullopt});
            ir::OpPtr input = std::move(grouping->input);
            op.payload() = ir::Project{std::move(input), std::move(items)};
            return;
        }
        const auto* distinct = op.get_if<ir::Distinct>();
        if (distinct == nullptr || !distinct_rows::is_redundant(*distinct)) return;
        ir::OpPtr input = std::move(op.get_if<ir::Distinct>()->input);
        op.payload() = std::move(input->payload());
    });
}

}  // namespace quillmere::cypher::planner::passes
