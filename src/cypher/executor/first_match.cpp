// The first-match test of EXISTS patterns and the correlated runs behind EXISTS subqueries and pattern
// comprehensions.
#include "cypher/executor/first_match.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/execute.h"
#include "cypher/executor/iter/iter.h"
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

Result<Rows> scan_rows(storage::sqlite::Connection& conn, const ir::Scan& scan, const SeedBindings& seeds) {
    const std::optional<NodeId> seeded = seeded_id(seeds, scan.variable);
    if (!seeded) return read::exec_scan(conn, scan, ExecContext());
    QM_ASSIGN_OR_RETURN(std::optional<types::Node> node, read_seeded(conn, *seeded));
    Rows rows;
    if (node && has_label(*node, scan.label)) rows.push_back(node_to_record(*node, scan.variable));
    return rows;
}

// The index's ids, narrowed to the seeded node when there is one: the same answer as the whole lookup followed
// by the seed test, without reading the other nodes.
Result<Rows> index_rows(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup, const SeedBindings& seeds) {
    QM_ASSIGN_OR_RETURN(std::vector<NodeId> ids,
                        read::index_lookup_ids(conn, lookup.label, lookup.index_properties, lookup.keys));
    if (const std::optional<NodeId> seeded = seeded_id(seeds, lookup.variable)) {
        const bool found = std::find(ids.begin(), ids.end(), *seeded) != ids.end();
        ids.clear();
        if (found) ids.push_back(*seeded);
    }
    eval::EvalContext ectx = subquery::make_eval_context(conn);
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
Result<Rows> source_rows(storage::sqlite::Connection& conn, const ir::LogicalOp& source, const SeedBindings& seeds) {
    if (const auto* scan = source.get_if<ir::Scan>()) return scan_rows(conn, *scan, seeds);
    if (const auto* lookup = source.get_if<ir::IndexLookup>()) return index_rows(conn, *lookup, seeds);
    return execute(conn, source);
}

// Passes the input rows that agree with the seeds and, when there is a predicate, whose predicate over the row
// followed by the entries of `visible` it lacks is the boolean true. The seed test comes first, so a row that
// disagrees is never evaluated.
class AgreeingIter final : public iter::RecordIter {
  public:
    AgreeingIter(iter::IterPtr input, const SeedBindings& seeds, const ast::Expr* predicate,
                 const NamedRecord& visible, storage::sqlite::Connection& conn)
        : input_(std::move(input)), seeds_(seeds), predicate_(predicate), visible_(visible),
          ectx_(subquery::make_eval_context(conn)) {}

    iter::Step next_record() override {
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
            if (!row) return row;
            if (!agrees(*row, seeds_)) continue;
            if (predicate_ == nullptr) return row;
            NamedRecord seen = *row;
            for (const auto& [name, value] : visible_.fields()) {
                if (seen.get(name) == nullptr) seen.set(name, value);
            }
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(*predicate_, seen, ectx_));
            const bool* truth = value.if_bool();
            if (truth != nullptr && *truth) return row;
        }
    }

  private:
    iter::IterPtr input_;
    const SeedBindings& seeds_;
    const ast::Expr* predicate_;
    const NamedRecord& visible_;
    eval::EvalContext ectx_;
};

// Lays the current row's binding of an Expand's relationship variable (the variable and its "r.…" keys) over each
// input row that lacks it, so the hop follows that relationship (or walk) instead of any of its type.
class BoundRelationshipIter final : public iter::RecordIter {
  public:
    BoundRelationshipIter(iter::IterPtr input, std::string variable, const NamedRecord& visible)
        : input_(std::move(input)), variable_(std::move(variable)) {
        const std::string prefix = variable_ + ".";
        for (const auto& [name, value] : visible.fields()) {
            if (name == variable_ || name.starts_with(prefix)) binding_.emplace_back(name, value);
        }
    }

    iter::Step next_record() override {
        QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> row, input_->next_record());
        if (row && row->get(variable_) == nullptr) {
            for (const auto& [name, value] : binding_) row->set(name, value);
        }
        return row;
    }

  private:
    iter::IterPtr input_;
    std::string variable_;
    std::vector<std::pair<std::string, Value>> binding_;
};

}  // namespace

Result<bool> execute_first_match(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                 const SeedBindings& seeds, const NamedRecord& visible) {
    // The Filters and Expands above the source, top first; built into a pull chain bottom up.
    std::vector<const ir::LogicalOp*> chain;
    const ir::LogicalOp* source = &plan;
    while (true) {
        const ir::LogicalOp* input = nullptr;
        if (const auto* filter = source->get_if<ir::Filter>()) input = filter->input.get();
        if (const auto* expand = source->get_if<ir::Expand>()) input = expand->input.get();
        if (input == nullptr) break;
        chain.push_back(source);
        source = input;
    }
    QM_ASSIGN_OR_RETURN(Rows rows, source_rows(conn, *source, seeds));
    iter::IterPtr candidates = std::make_unique<AgreeingIter>(std::make_unique<iter::VecIter>(std::move(rows)), seeds,
                                                              nullptr, visible, conn);
    for (auto op = chain.rbegin(); op != chain.rend(); ++op) {
        if (const auto* expand = (*op)->get_if<ir::Expand>()) {
            if (expand->rel_variable && visible.get(*expand->rel_variable) != nullptr) {
                candidates = std::make_unique<BoundRelationshipIter>(std::move(candidates), *expand->rel_variable,
                                                                     visible);
            }
            candidates = std::make_unique<iter::ExpandIter>(std::move(candidates), *expand, conn,
                                                            ExecContext::kDefaultTraversalWork);
            candidates = std::make_unique<AgreeingIter>(std::move(candidates), seeds, nullptr, visible, conn);
        } else {
            const ast::Expr& predicate = std::get<ir::Filter>((*op)->payload()).predicate;
            candidates = std::make_unique<AgreeingIter>(std::move(candidates), seeds, &predicate, visible, conn);
        }
    }
    QM_ASSIGN_OR_RETURN(std::optional<NamedRecord> first, candidates->next_record());
    return first.has_value();
}

Result<bool> exec_correlated_exists(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                    const NamedRecord& outer) {
    QM_ASSIGN_OR_RETURN(Rows rows, correlated::exec_correlated(conn, plan, outer, ExecContext()));
    return !rows.empty();
}

Result<Rows> exec_correlated_subquery(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                      const NamedRecord& outer) {
    return correlated::exec_correlated(conn, plan, outer, ExecContext());
}

}  // namespace quillmere::cypher::executor::util
