// Planning of DELETE, SET, REMOVE and MERGE: the write operators over a plan, and the checks of their items.
#include "cypher/planner/write_plan.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/eager.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::write {

// Builds write operators by moving the plan so far into a new operator that becomes the plan's
// root. SET, REMOVE and DELETE first pass their input through eager::update_input, whose failure
// ends the build, while MERGE takes its input as it is. The validate and check functions touch no
// plan and only return an error or success. The builders call none of them, so a caller has to run
// the checks itself before building.
Result<ir::OpPtr> wrap_set_items(ir::OpPtr input, std::span<const ast::SetItem> items) {
    ir::OpPtr plan = std::move(input);
    std::size_t at = 0;
    while (at < items.size()) {
        QM_ASSIGN_OR_RETURN(plan, eager::update_input(std::move(plan)));
        if (items[at].is<ast::Assignment>()) {
            std::vector<ast::Assignment> run;
            // Takes the whole run, so update_input is called once per operator, not per item: a.x
            // = 1, a.y = 2, a:L, a.z = 3 gives a SetProperty of two, a SetLabel and a SetProperty
            // of one.
            for (; at < items.size() && items[at].is<ast::Assignment>(); ++at) {
                run.push_back(items[at].get<ast::Assignment>().clone());
            }
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetProperty{std::move(plan), std::move(run)}));
            // The run may have ended the list, so the bound is tested again before items[at] is
            // read.
            continue;
        }
        const ast::SetItem& item = items[at++];
        if (const auto* label = item.get_if<ast::SetItem::Label>()) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetLabel{std::move(plan), label->variable, label->labels}));
        } else if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetProperties{std::move(plan), overwrite->variable,
                                                                            overwrite->value.clone(), false}));
        } else {
            // Whatever matched no branch above is read as a MapMerge, so a new kind of SET item
            // needs its own branch before this one.
            const auto& merge = item.get<ast::SetItem::MapMerge>();
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(
                                          ir::SetProperties{std::move(plan), merge.variable, merge.value.clone(), true}));
        }
    }
    return plan;
}

Result<ir::OpPtr> remove_over(ir::OpPtr input, std::span<const ast::RemoveItem> items) {
    // The span is only borrowed, while the operator owns its items.
    std::vector<ast::RemoveItem> copies = ast::clone_all(items);
    QM_ASSIGN_OR_RETURN(input, eager::update_input(std::move(input)));
    return ir::LogicalOp::make(ir::Remove{std::move(input), std::move(copies)});
}

Result<ir::OpPtr> delete_over(ir::OpPtr input, std::span<const ast::Expr> exprs, bool detach) {
    std::vector<ast::Expr> copies = ast::clone_all(exprs);
    QM_ASSIGN_OR_RETURN(input, eager::update_input(std::move(input)));
    return ir::LogicalOp::make(ir::Delete{std::move(input), std::move(copies), detach});
}

Result<void> validate_remove_items(std::span<const ast::RemoveItem> items, const validation::Scope& scope) {
    for (const ast::RemoveItem& item : items) {
        const std::string& variable = item.is<ast::RemoveItem::Property>()
                                          ? item.get<ast::RemoveItem::Property>().variable
                                          : item.get<ast::RemoveItem::Label>().variable;
        if (!scope.contains(variable)) return messages::clause_undefined_variable(variable);
    }
    return {};
}

Result<void> check_merge_shape(const ast::Pattern& pattern) {
    const std::vector<ast::PatternElement>& elements = pattern.elements;
    if (elements.size() == 1) {
        if (!elements[0].is<ast::NodePattern>()) return messages::merge_pattern_start_node();
        return {};
    }
    // Also catches the empty pattern, and makes the indexing of three elements below valid.
    if (elements.size() != 3) return messages::merge_pattern_length();
    if (!elements[0].is<ast::NodePattern>() || !elements[1].is<ast::RelPattern>() ||
        !elements[2].is<ast::NodePattern>()) {
        return messages::merge_relationship_shape();
    }
    // Comes last because get needs the element already known to be a relationship.
    if (elements[1].get<ast::RelPattern>().var_length) return messages::merge_var_length();
    return {};
}

Result<void> check_merge_fixed_length(const ast::Pattern& pattern) {
    for (const ast::PatternElement& element : pattern.elements) {
        // Null for a node, which is passed over, so a pattern of five elements or of none can
        // succeed here.
        const auto* rel = element.get_if<ast::RelPattern>();
        if (rel != nullptr && rel->var_length) return messages::merge_var_length();
    }
    return {};
}

// The on_create and on_match items stay inside the operator, in contrast to wrap_set_items, which
// stacks operators over the plan.
Result<ir::OpPtr> merge_over(ir::OpPtr input, const ast::Pattern& pattern, std::span<const ast::SetItem> on_create,
                             std::span<const ast::SetItem> on_match, bool merges_first_match) {
    return ir::LogicalOp::make(ir::Merge{std::move(input), pattern.clone(), ast::clone_all(on_create),
                                         ast::clone_all(on_match), false, merges_first_match});
}

}  // namespace quillmere::cypher::planner::write
