// WHERE conjuncts written into the node patterns of their MATCH: which node each one names, whether its value may
// be read before the patterns bind anything, and the copy of the patterns that receives them.
#include "cypher/planner/normalize_where.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"

namespace quillmere::cypher::planner::normalize {

namespace {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;

// Where a node variable is first written: its pattern and element.
struct NodePlace {
    std::size_t pattern = 0;
    std::size_t element = 0;
};

// The node variables a conjunct may move to, each at its first node pattern. A name that is also a relationship
// or a path is left out: the MATCH is in error, and the WHERE keeps reporting it as written.
std::map<std::string, NodePlace, std::less<>> movable_nodes(std::span<const ast::Pattern> patterns,
                                                            const validation::Scope& bound_before) {
    std::map<std::string, NodePlace, std::less<>> nodes;
    validation::Scope others;
    for (std::size_t pattern_index = 0; pattern_index < patterns.size(); ++pattern_index) {
        const ast::Pattern& pattern = patterns[pattern_index];
        if (pattern.path_variable) others.insert(*pattern.path_variable);
        for (std::size_t element_index = 0; element_index < pattern.elements.size(); ++element_index) {
            const ast::PatternElement& element = pattern.elements[element_index];
            if (const auto* node = element.get_if<ast::NodePattern>()) {
                if (node->variable) nodes.emplace(*node->variable, NodePlace{pattern_index, element_index});
            } else if (const auto& rel = element.get<ast::RelPattern>(); rel.variable) {
                others.insert(*rel.variable);
            }
        }
    }
    std::erase_if(nodes, [&](const auto& entry) {
        return others.contains(entry.first) || bound_before.contains(entry.first);
    });
    return nodes;
}

// `v.k = e` (its predicate normal form; either side when both are property reads): the property read and the
// value it is compared with.
struct PropertyEquality {
    const ExprKind::Property* property = nullptr;
    const Expr* value = nullptr;
};

// The spellings of `v.k = e` that `conjunct` may be read as (two when both sides are property reads).
std::vector<PropertyEquality> property_equalities(const Expr& conjunct) {
    std::vector<PropertyEquality> out;
    const auto* op = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (op == nullptr) return out;
    if (op->op != BinOp::Eq) return out;
    if (const auto* property = op->left->kind.get_if<ExprKind::Property>()) {
        out.push_back(PropertyEquality{property, &*op->right});
    }
    if (const auto* property = op->right->kind.get_if<ExprKind::Property>()) {
        out.push_back(PropertyEquality{property, &*op->left});
    }
    return out;
}

class Mover {
  public:
    Mover(std::span<const ast::Pattern> patterns, const validation::Scope& bound_before)
        : patterns_(patterns), nodes_(movable_nodes(patterns, bound_before)), keyable_(bound_before) {
        for (const std::string& name : validation::collect_pattern_variables(patterns)) keyable_.erase(name);
    }

    // Whether the conjunct went into a node pattern (or said nothing the patterns did not).
    bool take(const Expr& conjunct) {
        note_id(conjunct);
        if (const auto* test = conjunct.kind.get_if<ExprKind::HasLabel>()) {
            ast::NodePattern* node = node_of(test->variable);
            if (node == nullptr) return false;
            for (const std::string& label : test->labels) {
                if (std::find(node->labels.begin(), node->labels.end(), label) == node->labels.end()) {
                    node->labels.push_back(label);
                }
            }
            return true;
        }
        for (const PropertyEquality& equality : property_equalities(conjunct)) {
            if (take_equality(equality)) return true;
        }
        return false;
    }

    bool moved_any() const { return copy_.has_value(); }
    std::vector<ast::Pattern> take_patterns() { return copy_ ? std::move(*copy_) : clone_patterns(); }
    validation::Scope& found_by_id() { return found_by_id_; }

  private:
    std::vector<ast::Pattern> clone_patterns() const {
        std::vector<ast::Pattern> copy;
        copy.reserve(patterns_.size());
        for (const ast::Pattern& pattern : patterns_) copy.push_back(pattern.clone());
        return copy;
    }

    void note_id(const Expr& conjunct) {
        const std::optional<helpers::IdEquality> id = helpers::id_equality(conjunct);
        if (id && nodes_.contains(*id->variable) && helpers::is_outer_key_expression(*id->value, validation::Scope{})) {
            found_by_id_.insert(*id->variable);
        }
    }

    bool take_equality(const PropertyEquality& equality) {
        const std::string& variable = equality.property->variable;
        const std::string& key = equality.property->key;
        if (!nodes_.contains(variable) || !helpers::is_outer_key_expression(*equality.value, keyable_)) return false;
        // Any pattern of the variable may already hold the key: its value there must be the same.
        if (const Expr* held = held_value(variable, key)) return *held == *equality.value;
        node_of(variable)->properties.insert_or_assign(key, equality.value->clone());
        return true;
    }

    // The first node pattern of `variable` in the copy (made on the first move), or null when none may take it.
    ast::NodePattern* node_of(std::string_view variable) {
        auto place = nodes_.find(variable);
        if (place == nodes_.end()) return nullptr;
        if (!copy_) copy_ = clone_patterns();
        return &(*copy_)[place->second.pattern].elements[place->second.element].get<ast::NodePattern>();
    }

    // The inline value of `key` on any node pattern of `variable`, those moved in so far included.
    const Expr* held_value(std::string_view variable, std::string_view key) const {
        std::span<const ast::Pattern> current = copy_ ? std::span<const ast::Pattern>(*copy_) : patterns_;
        for (const ast::Pattern& pattern : current) {
            for (const ast::PatternElement& element : pattern.elements) {
                const auto* node = element.get_if<ast::NodePattern>();
                if (node == nullptr || node->variable != variable) continue;
                if (const Expr* value = node->properties.find(key)) return value;
            }
        }
        return nullptr;
    }

    std::span<const ast::Pattern> patterns_;
    std::map<std::string, NodePlace, std::less<>> nodes_;
    validation::Scope keyable_;
    std::optional<std::vector<ast::Pattern>> copy_;
    validation::Scope found_by_id_;
};

}  // namespace

std::optional<InlinedWhere> move_where_into_patterns(std::span<const ast::Pattern> patterns, const Expr& where,
                                                     const validation::Scope& bound_before) {
    Mover mover(patterns, bound_before);
    std::vector<Expr> kept;
    for (Expr& conjunct : helpers::decompose_conjuncts(where)) {
        passes::normalize_predicate(conjunct);
        if (!mover.take(conjunct)) kept.push_back(std::move(conjunct));
    }
    if (!mover.moved_any() && mover.found_by_id().empty()) return std::nullopt;
    InlinedWhere out{mover.take_patterns(), std::nullopt, std::move(mover.found_by_id())};
    // Fewer conjuncts than the WHERE held stand no deeper than it did.
    Result<std::optional<Expr>> rest = helpers::rebuild_conjunction(std::move(kept));
    if (!rest.ok()) return std::nullopt;
    out.where = std::move(rest).value();
    return out;
}

}  // namespace quillmere::cypher::planner::normalize
