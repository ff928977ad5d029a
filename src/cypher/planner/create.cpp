// CREATE planning: create operators per pattern, and a later CREATE clause folded into the one before it.
#include "cypher/planner/create.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cypher/planner/messages.h"
#include "cypher/planner/pattern.h"

namespace quillmere::cypher::planner::pattern {

namespace {

// One statement's create state, and the operators of the pattern being planned.
struct CreateBuilder {
    validation::Scope& created;
    std::uint64_t& counter;
    const validation::Scope& bound;
    std::vector<ir::OpPtr> ops;

    // Names `node` and appends its CreateNode unless it reuses a node this statement already created. A reused
    // node may not carry labels or properties: they would be dropped without a word.
    Result<std::string> add_node(const ast::NodePattern& node) {
        std::string name;
        if (node.variable) {
            name = *node.variable;
            const bool created_before = !created.insert(name).second;
            if (created_before || bound.contains(name)) {
                if (!node.labels.empty() || !node.properties.empty()) {
                    return messages::create_variable_already_bound(name);
                }
                if (created_before) return name;
            }
        } else {
            ++counter;
            name = fmt::format("__anon_{}", counter);
        }
        QM_ASSIGN_OR_RETURN(ir::OpPtr op, ir::LogicalOp::make(ir::CreateNode{
                                              node.labels, std::optional<std::string>(name), node.properties.clone()}));
        ops.push_back(std::move(op));
        return name;
    }

    Result<void> add_edge(const ast::RelPattern& rel, const std::string& previous, const std::string& target) {
        const bool incoming = rel.direction == ast::RelDirection::Incoming;
        ir::CreateEdge edge{incoming ? target : previous, incoming ? previous : target,
                            rel.rel_types.empty() ? std::string() : rel.rel_types.front(), rel.variable,
                            rel.properties.clone()};
        QM_ASSIGN_OR_RETURN(ir::OpPtr op, ir::LogicalOp::make(std::move(edge)));
        ops.push_back(std::move(op));
        return {};
    }
};

}  // namespace

Result<std::vector<ir::OpPtr>> plan_create_pattern_with_counter(std::span<const ast::PatternElement> elements,
                                                                validation::Scope& created, std::uint64_t& counter,
                                                                const validation::Scope& bound) {
    CreateBuilder builder{created, counter, bound, {}};
    std::optional<std::string> previous;
    std::size_t position = 0;
    while (position < elements.size()) {
        if (const auto* node = elements[position].get_if<ast::NodePattern>()) {
            QM_ASSIGN_OR_RETURN(std::string name, builder.add_node(*node));
            previous = std::move(name);
            position += 1;
            continue;
        }
        const auto& rel = elements[position].get<ast::RelPattern>();
        if (rel.var_length) return messages::create_var_length();
        const ast::NodePattern* target =
            position + 1 < elements.size() ? elements[position + 1].get_if<ast::NodePattern>() : nullptr;
        if (target == nullptr) return messages::create_relationship_without_node();
        QM_ASSIGN_OR_RETURN(std::string target_name, builder.add_node(*target));
        if (!previous) return messages::create_edge_without_source();
        QM_TRY(builder.add_edge(rel, *previous, target_name));
        previous = std::move(target_name);
        position += 2;
    }
    return std::move(builder.ops);
}

}  // namespace quillmere::cypher::planner::pattern

namespace quillmere::cypher::planner::statement {

bool is_create_without_input(const ir::LogicalOp& plan) {
    const auto* create = plan.get_if<ir::Create>();
    return create != nullptr && create->input->kind() == ir::OpKind::SingleRow;
}

ir::OpPtr append_creates(ir::OpPtr first, std::vector<ir::OpPtr> ops) {
    // Appended in place, so a chain costs each clause its own operators: they are leaves, one operator tall like
    // those already listed, so the Create's height stands.
    std::vector<ir::OpPtr>& elements = first->get_if<ir::Create>()->ops;
    for (ir::OpPtr& op : ops) elements.push_back(std::move(op));
    return first;
}

}  // namespace quillmere::cypher::planner::statement
