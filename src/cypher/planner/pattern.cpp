// Pattern planning: chains for ordinary patterns, their order and joins, shortest paths and named paths.
#include "cypher/planner/pattern.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "cypher/planner/anon.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::pattern {

namespace {

std::string anon_node_name() { return "_anon_" + std::to_string(take_anon_number()); }

Result<ir::OpPtr> wrap_filter(ir::OpPtr plan, ast::Expr predicate) {
    return ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(predicate)});
}

// The labels (but empty ones) and the inline properties of `node`, tested on `variable` above `plan`.
Result<ir::OpPtr> filter_node(ir::OpPtr plan, const ast::NodePattern& node, std::string_view variable) {
    for (const std::string& label : node.labels) {
        if (label.empty()) continue;
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), helpers::label_test(variable, label)));
    }
    if (!node.properties.empty()) {
        QM_ASSIGN_OR_RETURN(ast::Expr predicate, helpers::properties_to_filter(variable, node.properties));
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), std::move(predicate)));
    }
    return plan;
}

// One hop (or one variable-length step) from the end of `plan` to the node `next`.
struct Hop {
    std::string dst;
    std::string rel_variable;
};

Result<Hop> plan_hop(ir::OpPtr& plan, const ast::RelPattern& rel, const ast::NodePattern& next, std::size_t position,
                     bool has_path_variable) {
    std::string src = helpers::get_last_alias(plan.get());
    Hop hop;
    hop.dst = next.variable ? *next.variable : anon_node_name();  // numbered before the relationship
    if (rel.variable) {
        hop.rel_variable = *rel.variable;
    } else if (has_path_variable) {
        hop.rel_variable = "_path_rel_" + std::to_string(position);
    } else {
        hop.rel_variable = "_anon_rel_" + std::to_string(take_anon_number());
    }

    ir::Expand expand;
    expand.input = std::move(plan);
    expand.src = std::move(src);
    expand.dst = hop.dst;
    expand.rel_variable = hop.rel_variable;
    expand.rel_types = rel.rel_types;
    expand.direction = rel.direction;
    if (rel.var_length) {
        expand.min_hops = rel.var_length->first;
        expand.max_hops = rel.var_length->second;
        expand.var_length = true;
        expand.rel_properties = rel.properties.clone();  // tested on every hop
    }
    QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(std::move(expand)));
    QM_ASSIGN_OR_RETURN(plan, filter_node(std::move(plan), next, hop.dst));
    if (!rel.var_length && !rel.properties.empty()) {
        QM_ASSIGN_OR_RETURN(ast::Expr predicate, helpers::properties_to_filter(hop.rel_variable, rel.properties));
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), std::move(predicate)));
    }
    return hop;
}

// Binds one end of a shortest path under `name`. An end that the plan so far binds by its written variable is
// tested for its labels and inline properties; any other end is scanned and joined in, so that neither is lost.
Result<ir::OpPtr> bind_shortest_path_end(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                         const ast::NodePattern& node, const std::string& name,
                                         validation::Scope& bound) {
    if (node.variable && bound.contains(*node.variable)) return filter_node(std::move(plan), node, name);
    QM_ASSIGN_OR_RETURN(ir::OpPtr scan, plan_node_scan(conn, node, name));
    if (node.variable) bound.insert(*node.variable);
    if (plan == nullptr) return scan;
    return ir::LogicalOp::make(ir::CrossProduct{std::move(plan), std::move(scan), false});
}

Status check_shortest_path_shape(const ast::Pattern& pattern) {
    const auto& elements = pattern.elements;
    if (elements.size() != 3) return messages::shortest_path_shape();
    if (!elements[0].is<ast::NodePattern>()) return messages::shortest_path_start();
    if (elements[1].is<ast::NodePattern>()) return messages::shortest_path_relationship();
    if (!elements[2].is<ast::NodePattern>()) return messages::shortest_path_end();
    const auto& rel = elements[1].get<ast::RelPattern>();
    // The search takes the shortest path of at least one hop (or the start itself); it cannot skip lengths.
    if (rel.var_length && rel.var_length->first > 1) return messages::shortest_path_min_hops();
    if (!rel.properties.empty()) return messages::shortest_path_rel_properties();
    return {};
}

Result<ir::OpPtr> plan_shortest_path(storage::sqlite::Connection& conn, ir::OpPtr plan, const ast::Pattern& pattern,
                                     validation::Scope& bound) {
    QM_TRY(check_shortest_path_shape(pattern));
    const auto& first = pattern.elements[0].get<ast::NodePattern>();
    const auto& rel = pattern.elements[1].get<ast::RelPattern>();
    const auto& last = pattern.elements[2].get<ast::NodePattern>();

    ir::ShortestPath shortest;
    shortest.src = first.variable ? *first.variable : "_sp_src";
    shortest.dst = last.variable ? *last.variable : "_sp_dst";
    shortest.path_variable = pattern.path_variable ? *pattern.path_variable : "_path";
    shortest.rel_types = rel.rel_types;
    shortest.max_hops = rel.var_length ? rel.var_length->second : std::numeric_limits<std::uint32_t>::max();
    shortest.all = pattern.shortest_path_mode == ast::ShortestPathMode::All;
    shortest.direction = rel.direction;

    QM_ASSIGN_OR_RETURN(plan, bind_shortest_path_end(conn, std::move(plan), first, shortest.src, bound));
    QM_ASSIGN_OR_RETURN(plan, bind_shortest_path_end(conn, std::move(plan), last, shortest.dst, bound));
    shortest.input = std::move(plan);
    if (pattern.path_variable) bound.insert(*pattern.path_variable);
    return ir::LogicalOp::make(std::move(shortest));
}

// The ordinary patterns in join order: ascending estimate, written order among equals. A single one is not
// estimated. A pattern that cannot be planned sorts last; its error comes back when it is planned for the join.
std::vector<const ast::Pattern*> join_order(storage::sqlite::Connection& conn,
                                            const std::vector<const ast::Pattern*>& patterns,
                                            const validation::Scope* outer) {
    if (patterns.size() < 2) return patterns;
    std::vector<std::pair<double, const ast::Pattern*>> estimated;
    estimated.reserve(patterns.size());
    for (const ast::Pattern* pattern : patterns) {
        Result<ir::OpPtr> chain = plan_single_pattern(conn, *pattern, outer);
        double rows = chain.ok() ? cost::estimate_rows(conn, *chain.value()) : std::numeric_limits<double>::max();
        estimated.emplace_back(rows, pattern);
    }
    // A NaN estimate would break the strict weak order; it sorts with the failed patterns, last.
    auto key = [](double rows) { return rows != rows ? std::numeric_limits<double>::max() : rows; };
    std::stable_sort(estimated.begin(), estimated.end(),
                     [&key](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    std::vector<const ast::Pattern*> ordered;
    ordered.reserve(estimated.size());
    for (const auto& entry : estimated) ordered.push_back(entry.second);
    return ordered;
}

}  // namespace

Result<ir::OpPtr> plan_single_pattern(storage::sqlite::Connection& conn, const ast::Pattern& pattern,
                                      const validation::Scope* outer) {
    const auto& elements = pattern.elements;
    const bool has_path_variable = pattern.path_variable.has_value();
    ir::OpPtr plan;
    std::vector<std::string> node_names;
    std::vector<std::string> rel_names;
    std::size_t position = 0;
    while (position < elements.size()) {
        if (const auto* node = elements[position].get_if<ast::NodePattern>()) {
            if (plan == nullptr) {
                std::string name = node->variable ? *node->variable : anon_node_name();
                QM_ASSIGN_OR_RETURN(plan, plan_node_scan(conn, *node, name, outer));
                node_names.push_back(std::move(name));
            }
            ++position;
            continue;
        }
        const auto& rel = elements[position].get<ast::RelPattern>();
        const bool has_next_node = position + 1 < elements.size() && elements[position + 1].is<ast::NodePattern>();
        if (!has_next_node) return messages::relationship_without_node();
        if (plan == nullptr) return messages::pattern_without_start_node();
        QM_ASSIGN_OR_RETURN(Hop hop, plan_hop(plan, rel, elements[position + 1].get<ast::NodePattern>(), position,
                                              has_path_variable));
        node_names.push_back(std::move(hop.dst));
        rel_names.push_back(std::move(hop.rel_variable));
        position += 2;
    }
    if (plan == nullptr) return messages::empty_pattern();
    if (!has_path_variable) return plan;
    return ir::LogicalOp::make(
        ir::MaterializePath{std::move(plan), *pattern.path_variable, std::move(node_names), std::move(rel_names)});
}

Result<ir::OpPtr> plan_patterns(storage::sqlite::Connection& conn, std::span<const ast::Pattern> patterns,
                                const validation::Scope* outer) {
    if (patterns.empty()) return ir::LogicalOp::make(ir::EmptyRow{});
    std::vector<const ast::Pattern*> ordinary;
    std::vector<const ast::Pattern*> shortest;
    for (const ast::Pattern& pattern : patterns) {
        (pattern.shortest_path_mode == ast::ShortestPathMode::None ? ordinary : shortest).push_back(&pattern);
    }

    // A key may not read a name the patterns bind: the lookup runs before that name is bound by them, even when
    // an outer name of the same spelling exists.
    std::optional<validation::Scope> keyable;
    if (outer != nullptr) {
        keyable = *outer;
        for (const std::string& name : validation::collect_pattern_variables(patterns)) keyable->erase(name);
    }
    const validation::Scope* key_names = keyable ? &*keyable : nullptr;

    ir::OpPtr plan;
    validation::Scope bound;
    for (const ast::Pattern* pattern : join_order(conn, ordinary, key_names)) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr chain, plan_single_pattern(conn, *pattern, key_names));
        validation::Scope variables = validation::collect_pattern_variables(std::span<const ast::Pattern>(pattern, 1));
        if (plan == nullptr) {
            plan = std::move(chain);
        } else {
            const bool shares = std::any_of(variables.begin(), variables.end(),
                                            [&bound](const std::string& name) { return bound.contains(name); });
            ir::LogicalOp::Payload join;
            if (shares) {
                join = ir::CorrelatedJoin{std::move(plan), std::move(chain), true};
            } else {
                join = ir::CrossProduct{std::move(plan), std::move(chain), true};
            }
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(std::move(join)));
        }
        bound.merge(variables);
    }
    for (const ast::Pattern* pattern : shortest) {
        QM_ASSIGN_OR_RETURN(plan, plan_shortest_path(conn, std::move(plan), *pattern, bound));
    }
    return plan;
}

}  // namespace quillmere::cypher::planner::pattern
