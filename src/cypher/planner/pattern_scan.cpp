// Node scans and index choice: how the planner starts reading the nodes of one node pattern.
#include <utility>

#include "cypher/planner/pattern.h"

#include "cypher/planner/expr_walk.h"
#include "storage/index/index.h"

namespace quillmere::cypher::planner::pattern {

namespace {

// The inline properties whose value keys a lookup (lookup_key_for).
helpers::PropertyKeys equality_keys(const ast::PropertyMap& properties, const validation::Scope* outer) {
    // A value lookup_key_for cannot use as a key is left out without an error. Its property then
    // gets no entry here, so no index can count it as covered, and its comparison ends up in a
    // filter instead.
    helpers::PropertyKeys keys;
    for (const auto& [key, value] : properties) {
        if (std::optional<ir::LookupKey> found = lookup_key_for(value, outer)) keys.emplace(key, std::move(*found));
    }
    return keys;
}

// Counts the index's leading properties that have a key, stopping at the first gap, since a later
// key cannot extend the prefix. With keys for a and c, an index on (a, b, c) covers 1; with keys
// for b and c it covers 0.
std::size_t covered_prefix(const storage::catalogue::IndexInfo& index, const helpers::PropertyKeys& keys) {
    std::size_t covered = 0;
    while (covered < index.properties.size() && keys.contains(index.properties[covered])) ++covered;
    return covered;
}

// Whether the property list joined with "," is smaller, byte by byte, than the other one joined.
bool joined_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The joined text is compared, not the lists name by name, and the two can differ: ["a", "b"]
    // comes before ["a!", "b"] by names, but "a!,b" is smaller than "a,b" because '!' sorts below
    // ','.
    auto joined = [](const std::vector<std::string>& names) {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ',';
            out += names[i];
        }
        return out;
    };
    return joined(a) < joined(b);
}

// The index lookup for the node, or nothing when no index of its label fits its inline equalities.
Result<std::optional<ir::OpPtr>> try_index_lookup(storage::sqlite::Connection& conn, const ast::NodePattern& node,
                                                  const std::string& label, std::string_view variable,
                                                  const validation::Scope* outer) {
    helpers::PropertyKeys keys = equality_keys(node.properties, outer);
    // On success this takes the covered entries out of `keys`. The remaining ones are not read
    // again here, because the filter below is rebuilt from the node's own property map.
    std::optional<ir::IndexLookup> found = index_lookup_for(conn, label, variable, keys);
    if (!found) return std::optional<ir::OpPtr>{};
    ir::IndexLookup lookup = std::move(*found);
    // The lookup holds one key per covered property, in index order, so the first keys.size()
    // index properties are those the seek already tests. The span points into `lookup` and must be
    // read before `lookup` is moved into the operator.
    std::span<const std::string> used(lookup.index_properties.data(), lookup.keys.size());
    QM_ASSIGN_OR_RETURN(std::optional<ast::Expr> rest,
                        helpers::properties_to_filter_except(variable, node.properties, used));
    // The lookup tests its residual on the node it finds, where nothing else is bound: a comparison with a value
    // read from another name (a node bound before the clause) is tested above it, where the row holds that name.
    const bool reads_other_names = rest && expr_walk::any_expr(*rest, [&](const ast::Expr& at) {
        if (const auto* x = at.kind.get_if<ast::ExprKind::Variable>()) return x->name != variable;
        if (const auto* x = at.kind.get_if<ast::ExprKind::Property>()) return x->variable != variable;
        return false;
    });
    // `rest` is moved out only on this branch. On the other it stays whole for the Filter built
    // below, and the lookup keeps the empty residual it was created with.
    if (!reads_other_names) lookup.residual = std::move(rest);
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(std::move(lookup)));
    if (reads_other_names) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(*rest)}));
    }
    return std::optional<ir::OpPtr>{std::move(plan)};
}

}  // namespace

// Turns a property value into a lookup key when it is a literal, a parameter or, given an outer
// scope, an expression that scope can supply. Literals and expressions are cloned, so the
// pattern's tree stays intact for building filters later. With a null `outer` the third form is
// never tried.
std::optional<ir::LookupKey> lookup_key_for(const ast::Expr& value, const validation::Scope* outer) {
    if (const auto* literal = value.kind.get_if<ast::ExprKind::Literal>()) {
        return ir::LookupKey{ir::LookupKey::Literal{literal->value.clone()}};
    }
    if (const auto* param = value.kind.get_if<ast::ExprKind::Parameter>()) {
        return ir::LookupKey{ir::LookupKey::Param{param->name}};
    }
    if (outer != nullptr && helpers::is_outer_key_expression(value, *outer)) {
        return ir::LookupKey{ir::LookupKey::Expression{value.clone()}};
    }
    return std::nullopt;
}

// Builds the seek for the best index of `label` and moves the keys it uses out of `keys`, leaving
// the uncovered ones to the caller. Every return without a lookup happens before the first key is
// taken, so `keys` is then unchanged.
std::optional<ir::IndexLookup> index_lookup_for(storage::sqlite::Connection& conn, const std::string& label,
                                                std::string_view variable, helpers::PropertyKeys& keys) {
    if (keys.empty()) return std::nullopt;
    Result<std::vector<storage::catalogue::IndexInfo>> listed = storage::index::list_indexes_for_label(conn, label);
    if (!listed.ok()) return std::nullopt;  // an unreadable catalogue counts as no index
    std::optional<IndexChoice> choice = pick_index_for_equality_preds(listed.value(), keys);
    if (!choice) return std::nullopt;
    const storage::catalogue::IndexInfo& index = listed.value()[choice->position];
    ir::IndexLookup lookup{label, std::string(variable), index.properties, {}, std::nullopt};
    // For an index on (a, b, c) and keys a, b and d, covered is 2: a and b move into the lookup in
    // index order and d stays in `keys`. Each key is moved out before its entry is erased, as
    // erasing ends the life of what `found` points to.
    for (std::size_t at = 0; at < choice->covered; ++at) {
        auto found = keys.find(index.properties[at]);
        lookup.keys.emplace_back(index.properties[at], std::move(found->second));
        keys.erase(found);
    }
    return lookup;
}

// Ranks indexes by most covered properties, then fewest properties in all, then smallest joined
// names. With keys a and b, (a, b, c) beats (a) by covering 2 against 1, and (a, b) beats (a, b,
// c) by being shorter. The result holds a position in `indexes`, so it is only meaningful against
// that same list.
std::optional<IndexChoice> pick_index_for_equality_preds(std::span<const storage::catalogue::IndexInfo> indexes,
                                                         const helpers::PropertyKeys& keys) {
    if (keys.empty()) return std::nullopt;
    std::optional<IndexChoice> best;
    for (std::size_t position = 0; position < indexes.size(); ++position) {
        const storage::catalogue::IndexInfo& index = indexes[position];
        std::size_t covered = covered_prefix(index, keys);
        if (covered == 0) continue;
        bool wins = !best.has_value();
        if (!wins) {
            const storage::catalogue::IndexInfo& held = indexes[best->position];
            if (covered != best->covered) {
                wins = covered > best->covered;
            } else if (index.properties.size() != held.properties.size()) {
                wins = index.properties.size() < held.properties.size();
            } else {
                wins = joined_less(index.properties, held.properties);
            }
        }
        // All comparisons are strict, so on a full tie the index listed first is kept.
        if (wins) best = IndexChoice{position, covered};
    }
    return best;
}

// Makes the same choice as try_index_lookup without building an operator: first label only, same
// keys, same ranking, and an unreadable catalogue counts as no index. The two must stay in step,
// or the answer here would differ from what plan_node_scan plans.
bool has_index_seek(storage::sqlite::Connection& conn, const ast::NodePattern& node, const validation::Scope* outer) {
    if (node.properties.empty() || node.labels.empty() || node.labels.front().empty()) return false;
    Result<std::vector<storage::catalogue::IndexInfo>> listed =
        storage::index::list_indexes_for_label(conn, node.labels.front());
    if (!listed.ok()) return false;
    return pick_index_for_equality_preds(listed.value(), equality_keys(node.properties, outer)).has_value();
}

// Builds the plan from the bottom up: an index lookup if one fits, else a scan on the first label,
// then a filter for each further label, then the inline properties if the lookup did not take
// them. A node without labels is scanned with an empty label.
Result<ir::OpPtr> plan_node_scan(storage::sqlite::Connection& conn, const ast::NodePattern& node,
                                 std::string_view variable, const validation::Scope* outer) {
    const std::string label = node.labels.empty() ? std::string() : node.labels.front();
    ir::OpPtr plan;
    bool filtered_properties = false;
    if (!node.properties.empty() && !label.empty()) {
        // An error ends the planning, while an empty result only means no index fits and lets the
        // scan below take over.
        QM_ASSIGN_OR_RETURN(std::optional<ir::OpPtr> lookup, try_index_lookup(conn, node, label, variable, outer));
        if (lookup) {
            plan = std::move(*lookup);
            filtered_properties = true;  // the keys and the residual cover every inline property
        }
    }
    if (plan == nullptr) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Scan{label, std::string(variable)}));
    }
    // Starts at 1 because the scan or lookup already reads by the first label. For labels A, B and
    // C the plan is a filter on C over a filter on B over the read of A.
    for (std::size_t i = 1; i < node.labels.size(); ++i) {
        ast::Expr test = helpers::label_test(variable, node.labels[i]);
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(test)}));
    }
    if (!filtered_properties && !node.properties.empty()) {
        QM_ASSIGN_OR_RETURN(ast::Expr predicate, helpers::properties_to_filter(variable, node.properties));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(predicate)}));
    }
    return plan;
}

}  // namespace quillmere::cypher::planner::pattern
