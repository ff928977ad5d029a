// The first-match test of EXISTS patterns and the correlated runs behind EXISTS subqueries and pattern
// comprehensions.
#include "cypher/executor/first_match.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/exec.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::util {

namespace {

using record::NamedRecord;
using types::NodeId;
using types::Value;

bool agrees(const NamedRecord& row, const SeedBindings& seeds) {
    for (const auto& [name, value] : seeds) {
        const Value* held = row.get(name);
        if (held != nullptr && !(*held == value)) return false;
    }
    return true;
}

// The node id a seed gives `variable`, when it gives an integer. Rows hold node variables as their ids, so any
// other seed value for it can only be disagreed with.
std::optional<NodeId> seeded_id(const SeedBindings& seeds, std::string_view variable) {
    for (const auto& [name, value] : seeds) {
        if (name != variable) continue;
        if (const std::int64_t* id = value.if_i64()) return NodeId(static_cast<std::uint64_t>(*id));
        return std::nullopt;
    }
    return std::nullopt;
}

bool has_label(const types::Node& node, std::string_view label) {
    return label.empty() || std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

// The seeded node when it exists; a node that is gone is one the scan would not have found.
Result<std::optional<types::Node>> read_seeded(storage::sqlite::Connection& conn, NodeId id) {
    Result<types::Node> node = storage::node::get_node(conn, id);
    if (node.ok()) return std::optional<types::Node>(std::move(node).value());
    if (node.error().kind() == types::ErrorKind::NodeNotFound) return std::optional<types::Node>();
    return node.error();
}

Result<Rows> scan_rows(storage::sqlite::Connection& conn, const ir::Scan& scan, const SeedBindings& seeds,
                       const ExecContext& ctx) {
    const std::optional<NodeId> seeded = seeded_id(seeds, scan.variable);
    if (!seeded) return read::exec_scan(conn, scan, ctx);
    QM_ASSIGN_OR_RETURN(std::optional<types::Node> node, read_seeded(conn, *seeded));
    Rows rows;
    if (node && has_label(*node, scan.label)) rows.push_back(node_to_record(*node, scan.variable));
    return rows;
}

// The index's ids, narrowed to the seeded node when there is one: the same answer as the whole lookup followed
// by the seed test, without reading the other nodes.
Result<Rows> index_rows(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup, const SeedBindings& seeds,
                        const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    QM_ASSIGN_OR_RETURN(std::vector<NodeId> ids, read::index_lookup_ids(conn, lookup.label, lookup.index_properties,
                                                                        lookup.keys, nullptr, ectx));
    if (const std::optional<NodeId> seeded = seeded_id(seeds, lookup.variable)) {
        const bool found = std::find(ids.begin(), ids.end(), *seeded) != ids.end();
        ids.clear();
        if (found) ids.push_back(*seeded);
    }
    Rows rows;
    for (const NodeId id : ids) {
        QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
        if (!has_label(node, lookup.label)) continue;
        NamedRecord row = node_to_record(node, lookup.variable);
        if (lookup.residual) {
            QM_ASSIGN_OR_RETURN(bool keep, eval::eval_predicate(*lookup.residual, row, ectx));
            if (!keep) continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows of the operator a chain of Filters and Expands starts from.
Result<Rows> source_rows(storage::sqlite::Connection& conn, const ir::LogicalOp& source, const SeedBindings& seeds,
                         const ExecContext& ctx) {
    if (const auto* scan = source.get_if<ir::Scan>()) return scan_rows(conn, *scan, seeds, ctx);
    if (const auto* lookup = source.get_if<ir::IndexLookup>()) return index_rows(conn, *lookup, seeds, ctx);
    QM_ASSIGN_OR_RETURN(const record::ResultTable table, execute_with_ctx(conn, source, ctx));
    Rows rows;
    for (std::size_t at = 0; at < table.size(); ++at) {
        rows.push_back(iter_slot::materialize_named(table.columns(), table.row(at)));
    }
    return rows;
}

// The current row's binding of a relationship variable: the variable and its "r.…" keys.
std::vector<std::pair<std::string, Value>> relationship_binding(const NamedRecord& visible,
                                                                const std::string& variable) {
    std::vector<std::pair<std::string, Value>> binding;
    const std::string prefix = variable + ".";
    for (const auto& [name, value] : visible.fields()) {
        if (name == variable || name.starts_with(prefix)) binding.emplace_back(name, value);
    }
    return binding;
}

// One operator of the chain above the source, with what it needs fixed before the first row.
struct Step {
    const ir::Filter* filter = nullptr;
    const ir::Expand* expand = nullptr;
    // Expand: the current row's binding of its relationship variable, laid over each input row that lacks it so
    // the hop follows that relationship (or walk) instead of any of its type.
    std::vector<std::pair<std::string, Value>> bound_relationship;
};

// The rows one level of the search has yet to try.
struct Level {
    Rows rows;
    std::size_t next = 0;
};

// A depth-first search through the chain, one level per operator on a heap work list: a row that passes an
// operator is carried to the next one before its siblings are tried, so the first row through the whole chain
// ends the search and nothing further is expanded.
class FirstMatch {
  public:
    FirstMatch(storage::sqlite::Connection& conn, std::vector<Step> steps, const SeedBindings& seeds,
               const NamedRecord& visible, const ExecContext& ctx)
        : conn_(conn), steps_(std::move(steps)), seeds_(seeds), visible_(visible), ctx_(ctx),
          ectx_(subquery::make_eval_context(conn, ctx)) {}

    Result<bool> run(Rows source) {
        std::vector<Level> levels;
        levels.push_back(Level{agreeing(std::move(source)), 0});
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next >= level.rows.size()) {
                levels.pop_back();
                continue;
            }
            const std::size_t depth = levels.size() - 1;
            NamedRecord row = std::move(level.rows[level.next++]);
            if (depth == steps_.size()) return true;
            QM_ASSIGN_OR_RETURN(Rows passed, apply(steps_[depth], std::move(row)));
            levels.push_back(Level{agreeing(std::move(passed)), 0});
        }
        return false;
    }

  private:
    Rows agreeing(Rows rows) const {
        std::erase_if(rows, [&](const NamedRecord& row) { return !agrees(row, seeds_); });
        return rows;
    }

    // The rows `step` makes of `row` (before the seed test).
    Result<Rows> apply(const Step& step, NamedRecord row) {
        Rows out;
        if (step.expand != nullptr) {
            if (!step.bound_relationship.empty() && row.get(*step.expand->rel_variable) == nullptr) {
                for (const auto& [name, value] : step.bound_relationship) row.set(name, value);
            }
            return read::expand_record(conn_, *step.expand, row, std::nullopt, ctx_);
        }
        // The seed test comes first, so a row that disagrees is never evaluated.
        if (!agrees(row, seeds_)) return out;
        const NamedRecord seen = with_missing_entries(row, visible_);
        QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(step.filter->predicate, seen, ectx_));
        const bool* truth = value.if_bool();
        if (truth != nullptr && *truth) out.push_back(std::move(row));
        return out;
    }

    storage::sqlite::Connection& conn_;
    std::vector<Step> steps_;
    const SeedBindings& seeds_;
    const NamedRecord& visible_;
    const ExecContext& ctx_;
    eval::EvalContext ectx_;
};

}  // namespace

Result<bool> execute_first_match(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                 const SeedBindings& seeds, const NamedRecord& visible, const ExecContext& ctx) {
    // The Filters and Expands above the source, found top first and run bottom up.
    std::vector<Step> steps;
    const ir::LogicalOp* source = &plan;
    while (true) {
        Step step;
        step.filter = source->get_if<ir::Filter>();
        step.expand = source->get_if<ir::Expand>();
        if (step.filter != nullptr) {
            source = step.filter->input.get();
        } else if (step.expand != nullptr) {
            source = step.expand->input.get();
            if (step.expand->rel_variable && visible.get(*step.expand->rel_variable) != nullptr) {
                step.bound_relationship = relationship_binding(visible, *step.expand->rel_variable);
            }
        } else {
            break;
        }
        steps.push_back(std::move(step));
    }
    std::reverse(steps.begin(), steps.end());
    // One search is one query: every walk it takes, over every candidate row, charges ctx's one work count.
    QM_ASSIGN_OR_RETURN(Rows rows, source_rows(conn, *source, seeds, ctx));
    FirstMatch search(conn, std::move(steps), seeds, visible, ctx);
    return search.run(std::move(rows));
}

Result<bool> exec_correlated_exists(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                    const NamedRecord& outer, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(Rows rows, correlated::exec_correlated(conn, plan, outer, ctx));
    return !rows.empty();
}

Result<Rows> exec_correlated_subquery(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                      const NamedRecord& outer, const ExecContext& ctx) {
    return correlated::exec_correlated(conn, plan, outer, ctx);
}

}  // namespace quillmere::cypher::executor::util
