// Shared planning helpers: the last variable of a chain, and WHERE conjuncts with the index choice they allow.
#include "cypher/planner/helpers.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include "cypher/parser/ascii.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/pattern.h"
#include "storage/index/index.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::helpers {

namespace {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;

Expr binary(Expr left, BinOp op, Expr right) {
    return Expr(ExprKind::BinaryOp{ast::Box<Expr>(std::move(left)), op, ast::Box<Expr>(std::move(right))});
}

// The constant side of an equality: a literal or a parameter.
std::optional<ir::LookupKey> constant_key(const Expr& expr) {
    if (const auto* literal = expr.kind.get_if<ExprKind::Literal>()) {
        return ir::LookupKey{ir::LookupKey::Literal{literal->value.clone()}};
    }
    if (const auto* param = expr.kind.get_if<ExprKind::Parameter>()) {
        return ir::LookupKey{ir::LookupKey::Param{param->name}};
    }
    return std::nullopt;
}

bool literals_agree(const ast::LiteralValue& a, const ast::LiteralValue& b) {
    if (a.index() != b.index()) return false;  // an integer never agrees with a float
    if (a.is<ast::LiteralValue::Null>()) return true;
    if (const auto* x = a.get_if<ast::LiteralValue::Bool>()) return x->value == b.get<ast::LiteralValue::Bool>().value;
    if (const auto* x = a.get_if<ast::LiteralValue::I64>()) return x->value == b.get<ast::LiteralValue::I64>().value;
    if (const auto* x = a.get_if<ast::LiteralValue::F64>()) {
        return x->value == b.get<ast::LiteralValue::F64>().value;  // numeric: NaN never, 0.0 and -0.0 agree
    }
    return a.get<ast::LiteralValue::String>().value == b.get<ast::LiteralValue::String>().value;
}

// A left-deep AND of `n` parts stands n levels above the insides of its parts.
Status check_chain_depth(std::size_t levels) {
    if (levels > ast::kMaxExprDepth) return messages::predicate_too_deep(levels, ast::kMaxExprDepth);
    return {};
}

// The parts (at least one) folded into a left-deep AND chain, first part deepest.
Expr and_chain(std::vector<Expr>& parts) {
    Expr chain = std::move(parts.front());
    for (std::size_t at = 1; at < parts.size(); ++at) chain = binary(std::move(chain), BinOp::And, std::move(parts[at]));
    return chain;
}

Expr property_equals(std::string_view variable, const ast::PropertyMap::Entry& entry) {
    return binary(Expr(ExprKind::Property{std::string(variable), entry.first}), BinOp::Eq, entry.second.clone());
}

// The comparisons of the chosen entries, checked for depth before anything is built.
Result<std::optional<Expr>> comparisons_of(std::string_view variable,
                                           const std::vector<const ast::PropertyMap::Entry*>& entries) {
    if (entries.empty()) return std::optional<Expr>{};
    QM_TRY(check_chain_depth(entries.size() + 1));
    std::vector<Expr> comparisons;
    comparisons.reserve(entries.size());
    for (const ast::PropertyMap::Entry* entry : entries) comparisons.push_back(property_equals(variable, *entry));
    return and_chain(comparisons);
}

}  // namespace

std::string get_last_alias(const ir::LogicalOp* plan) {
    while (plan != nullptr) {
        if (const auto* filter = plan->get_if<ir::Filter>()) {
            plan = filter->input.get();
        } else if (const auto* scan = plan->get_if<ir::Scan>()) {
            return scan->variable;
        } else if (const auto* lookup = plan->get_if<ir::IndexLookup>()) {
            return lookup->variable;
        } else if (const auto* expand = plan->get_if<ir::Expand>()) {
            return expand->dst;
        } else {
            break;
        }
    }
    return "_unknown";
}

std::vector<Expr> decompose_conjuncts(const Expr& expr) {
    std::vector<Expr> out;
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* next = pending.back();
        pending.pop_back();
        const auto* op = next->kind.get_if<ExprKind::BinaryOp>();
        if (op != nullptr && op->op == BinOp::And) {
            pending.push_back(&*op->right);  // the left side is taken first
            pending.push_back(&*op->left);
        } else {
            out.push_back(next->clone());
        }
    }
    return out;
}

std::optional<EqualityBinding> extract_eq_property_predicate(const Expr& expr) {
    const auto* op = expr.kind.get_if<ExprKind::BinaryOp>();
    if (op == nullptr || op->op != BinOp::Eq) return std::nullopt;
    const Expr* property_side = &*op->left;
    const Expr* constant_side = &*op->right;
    if (!property_side->kind.is<ExprKind::Property>()) std::swap(property_side, constant_side);
    const auto* property = property_side->kind.get_if<ExprKind::Property>();
    if (property == nullptr) return std::nullopt;
    std::optional<ir::LookupKey> key = constant_key(*constant_side);
    if (!key) return std::nullopt;
    return EqualityBinding{property->variable, property->key, std::move(*key)};
}

bool is_outer_key_expression(const Expr& expr, const validation::Scope& outer) {
    if (is_aggregate_fn(expr)) return false;
    constexpr unsigned kEnter = expr_walk::kOperators | expr_walk::kCallArguments | expr_walk::kLists |
                                expr_walk::kIndex | expr_walk::kCase | expr_walk::kDotAccess;
    std::vector<const Expr*> pending{&expr};
    while (!pending.empty()) {
        const Expr* at = pending.back();
        pending.pop_back();
        const ExprKind& kind = at->kind;
        if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            const std::string name = parser::ascii_lower(call->name);
            if (name == "rand" || name == "randomuuid" || name.ends_with(".realtime")) return false;
        }
        if (expr_walk::push_children(*at, kEnter, pending)) continue;
        if (kind.is<ExprKind::Literal>() || kind.is<ExprKind::Parameter>()) continue;
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
            if (!outer.contains(variable->name)) return false;
        } else if (const auto* property = kind.get_if<ExprKind::Property>()) {
            if (!outer.contains(property->variable)) return false;
        } else if (const auto* map = kind.get_if<ExprKind::MapLiteral>()) {
            for (const auto& entry : map->entries) pending.push_back(&entry.second);
        } else if (const auto* slice = kind.get_if<ExprKind::Slice>()) {
            pending.push_back(&*slice->expr);
            if (slice->start) pending.push_back(&**slice->start);
            if (slice->end) pending.push_back(&**slice->end);
        } else {
            return false;
        }
    }
    return true;
}

bool lookup_keys_agree(const ir::LookupKey& a, const ir::LookupKey& b) {
    if (const auto* x = std::get_if<ir::LookupKey::Param>(&a.value)) {
        const auto* y = std::get_if<ir::LookupKey::Param>(&b.value);
        return y != nullptr && x->name == y->name;
    }
    if (const auto* x = std::get_if<ir::LookupKey::Expression>(&a.value)) {
        const auto* y = std::get_if<ir::LookupKey::Expression>(&b.value);
        return y != nullptr && x->expr == y->expr;
    }
    if (std::holds_alternative<ir::LookupKey::Expression>(b.value)) return false;
    const auto* y = std::get_if<ir::LookupKey::Literal>(&b.value);
    return y != nullptr && literals_agree(std::get<ir::LookupKey::Literal>(a.value).value, y->value);
}

namespace {

// The first labelled Scan of `variable` that `plan` reaches through Filter, Expand and CrossProduct (depth first,
// left before right) for which `choose` gives a lookup; that Scan becomes the lookup, and nothing else changes.
template <class Choose>
bool replace_first_scan(storage::sqlite::Connection& conn, ir::LogicalOp& plan, std::string_view variable,
                        Choose&& choose) {
    std::vector<ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (auto* filter = op->get_if<ir::Filter>()) {
            pending.push_back(filter->input.get());
        } else if (auto* expand = op->get_if<ir::Expand>()) {
            pending.push_back(expand->input.get());
        } else if (auto* cross = op->get_if<ir::CrossProduct>()) {
            pending.push_back(cross->right.get());
            pending.push_back(cross->left.get());
        } else if (auto* scan = op->get_if<ir::Scan>()) {
            if (scan->variable != variable || scan->label.empty()) continue;
            Result<std::vector<storage::catalogue::IndexInfo>> listed =
                storage::index::list_indexes_for_label(conn, scan->label);
            if (!listed.ok()) continue;  // an unreadable catalogue counts as no index
            std::optional<ir::IndexLookup> lookup = choose(*scan, listed.value());
            if (!lookup) continue;
            op->payload() = std::move(*lookup);
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> try_replace_scan_multi(storage::sqlite::Connection& conn, ir::LogicalOp& plan,
                                                               std::string_view variable, const PropertyKeys& keys) {
    if (keys.empty()) return std::nullopt;
    std::vector<std::string> used;
    auto choose = [&](const ir::Scan& scan, const std::vector<storage::catalogue::IndexInfo>& indexes) {
        std::optional<pattern::IndexChoice> choice = pattern::pick_index_for_equality_preds(indexes, keys);
        if (!choice) return std::optional<ir::IndexLookup>{};
        const storage::catalogue::IndexInfo& index = indexes[choice->position];
        ir::IndexLookup lookup{scan.label, std::string(variable), index.properties, {}, std::nullopt};
        for (std::size_t i = 0; i < choice->covered; ++i) {
            const std::string& property = index.properties[i];
            auto found = keys.find(property);
            if (found == keys.end()) throw InternalError("index chooser covered a property without a key");
            lookup.keys.emplace_back(property, found->second.clone());
            used.push_back(property);
        }
        return std::optional<ir::IndexLookup>{std::move(lookup)};
    };
    if (!replace_first_scan(conn, plan, variable, choose)) return std::nullopt;
    return used;
}

Result<std::optional<Expr>> rebuild_conjunction(std::vector<Expr> conjuncts) {
    if (conjuncts.empty()) return std::optional<Expr>{};
    QM_TRY(check_chain_depth(conjuncts.size()));
    return and_chain(conjuncts);
}

Result<Expr> properties_to_filter(std::string_view variable, const ast::PropertyMap& properties) {
    QM_ASSIGN_OR_RETURN(std::optional<Expr> chain, properties_to_filter_except(variable, properties, {}));
    if (!chain.has_value()) throw InternalError("properties_to_filter called without properties");
    return std::move(chain).value();
}

Result<std::optional<Expr>> properties_to_filter_except(std::string_view variable, const ast::PropertyMap& properties,
                                                        std::span<const std::string> excluded) {
    std::vector<const ast::PropertyMap::Entry*> chosen;
    for (const ast::PropertyMap::Entry& entry : properties) {
        if (std::find(excluded.begin(), excluded.end(), entry.first) == excluded.end()) chosen.push_back(&entry);
    }
    return comparisons_of(variable, chosen);
}

Expr label_test(std::string_view variable, std::string_view label) {
    return binary(Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::String{std::string(label)}}}), BinOp::In,
                  Expr(ExprKind::Property{std::string(variable), "__labels"}));
}

namespace {

// One recorded WHERE conjunct: an equality on (variable, property), or anything else (variable empty).
struct Conjunct {
    Expr predicate;
    std::string variable;
    std::string property;
    bool is_equality = false;
};

}  // namespace

std::optional<EqualityBinding> extract_in_list_predicate(const Expr& expr) {
    const auto* op = expr.kind.get_if<ExprKind::BinaryOp>();
    if (op == nullptr || op->op != BinOp::In) return std::nullopt;
    const auto* property = op->left->kind.get_if<ExprKind::Property>();
    if (property == nullptr) return std::nullopt;
    if (const auto* param = op->right->kind.get_if<ExprKind::Parameter>()) {
        return EqualityBinding{property->variable, property->key, ir::LookupKey{ir::LookupKey::Param{param->name}}};
    }
    const auto* list = op->right->kind.get_if<ExprKind::List>();
    if (list == nullptr || list->items.empty()) return std::nullopt;
    for (const Expr& item : list->items) {
        if (!constant_key(item)) return std::nullopt;
    }
    return EqualityBinding{property->variable, property->key, ir::LookupKey{ir::LookupKey::Expression{op->right->clone()}}};
}

bool try_replace_scan_with_list_seek(storage::sqlite::Connection& conn, ir::LogicalOp& plan,
                                     const EqualityBinding& list) {
    PropertyKeys keys;
    keys.emplace(list.property, list.key.clone());
    auto choose = [&](const ir::Scan& scan, const std::vector<storage::catalogue::IndexInfo>& indexes) {
        std::optional<pattern::IndexChoice> choice = pattern::pick_index_for_equality_preds(indexes, keys);
        if (!choice) return std::optional<ir::IndexLookup>{};
        ir::IndexLookup lookup{scan.label, list.variable, indexes[choice->position].properties, {}, std::nullopt};
        lookup.keys.emplace_back(list.property, list.key.clone());
        lookup.seeks_each_element = true;
        return std::optional<ir::IndexLookup>{std::move(lookup)};
    };
    return replace_first_scan(conn, plan, list.variable, choose);
}

Result<ir::OpPtr> plan_where(storage::sqlite::Connection& conn, ir::OpPtr plan, const Expr& where) {
    std::vector<Conjunct> conjuncts;
    EqualityMap equalities;
    std::set<std::pair<std::string, std::string>> conflicts;
    for (Expr& part : decompose_conjuncts(where)) {
        std::optional<EqualityBinding> binding = extract_eq_property_predicate(part);
        if (!binding) {
            conjuncts.push_back(Conjunct{std::move(part), {}, {}, false});
            continue;
        }
        PropertyKeys& keys = equalities[binding->variable];
        auto existing = keys.find(binding->property);
        if (existing == keys.end()) {
            keys.emplace(binding->property, std::move(binding->key));
        } else if (!lookup_keys_agree(existing->second, binding->key)) {
            conflicts.emplace(binding->variable, binding->property);
        }
        conjuncts.push_back(
            Conjunct{std::move(part), std::move(binding->variable), std::move(binding->property), true});
    }
    for (const auto& [variable, property] : conflicts) equalities[variable].erase(property);

    std::set<std::pair<std::string, std::string>> consumed;
    for (const auto& [variable, keys] : equalities) {  // byte order of the variable names
        std::optional<std::vector<std::string>> used = try_replace_scan_multi(conn, *plan, variable, keys);
        if (!used) continue;
        for (std::string& property : *used) consumed.emplace(variable, std::move(property));
    }

    std::vector<Expr> remaining;
    for (Conjunct& conjunct : conjuncts) {
        if (conjunct.is_equality && consumed.contains({conjunct.variable, conjunct.property})) continue;
        // A scan no equality answered may still be found by one seek per element of a list.
        if (!conjunct.is_equality) {
            std::optional<EqualityBinding> list = extract_in_list_predicate(conjunct.predicate);
            if (list && try_replace_scan_with_list_seek(conn, *plan, *list)) continue;
        }
        remaining.push_back(std::move(conjunct.predicate));
    }
    QM_ASSIGN_OR_RETURN(std::optional<Expr> predicate, rebuild_conjunction(std::move(remaining)));
    if (!predicate) return plan;
    return ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(*predicate)});
}

}  // namespace quillmere::cypher::planner::helpers
