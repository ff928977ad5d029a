// Shared planning helpers: the last variable of a chain, and WHERE conjuncts with the index choice they allow.
#include "cypher/planner/helpers.h"

#include <algorithm>
#include <utility>

#include "cypher/parser/ascii.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/normalize_where.h"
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

// A left-deep AND of `n` parts stands n levels above the insides of its parts.
Status check_chain_depth(std::size_t levels) {
    // A chain of exactly kMaxExprDepth levels still passes.
    if (levels > ast::kMaxExprDepth) return messages::predicate_too_deep(levels, ast::kMaxExprDepth);
    return {};
}

// The parts (at least one) folded into a left-deep AND chain, first part deepest.
Expr and_chain(std::vector<Expr>& parts) {
    // Three parts a, b, c become (a AND b) AND c. Each part is moved from, so the vector's
    // contents must not be used afterwards. An empty vector has no front, which is why the callers
    // deal with that case first.
    Expr chain = std::move(parts.front());
    for (std::size_t at = 1; at < parts.size(); ++at) chain = binary(std::move(chain), BinOp::And, std::move(parts[at]));
    return chain;
}

Expr property_equals(std::string_view variable, const ast::PropertyMap::Entry& entry) {
    // The value is cloned because the pattern's property map keeps its own; the filter built here
    // shares nothing with it.
    return binary(Expr(ExprKind::Property{std::string(variable), entry.first}), BinOp::Eq, entry.second.clone());
}

// The comparisons of the chosen entries, checked for depth before anything is built.
Result<std::optional<Expr>> comparisons_of(std::string_view variable,
                                           const std::vector<const ast::PropertyMap::Entry*>& entries) {
    if (entries.empty()) return std::optional<Expr>{};
    // The extra level is the equality itself: three entries give two ANDs, one comparison and its
    // operand, so four levels.
    QM_TRY(check_chain_depth(entries.size() + 1));
    std::vector<Expr> comparisons;
    comparisons.reserve(entries.size());
    for (const ast::PropertyMap::Entry* entry : entries) comparisons.push_back(property_equals(variable, *entry));
    return and_chain(comparisons);
}

}  // namespace

// Looks through filters, which bind no variable, down to the operator that bound the last one. A
// Filter over an Expand from a to b gives b. A null plan, or any operator not handled here, gives
// "_unknown".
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

// Splits on AND only: (a AND (b OR c)) AND d gives a, b OR c, d, in written order. The result
// holds clones, so `expr` is untouched, and it has at least one element because an expression that
// is no AND is returned whole. The explicit list keeps long chains off the call stack.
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

// Accepts an expression that can be computed from literals, parameters and names in `outer` alone.
// With a in `outer`, a.x + 1 is accepted; a.x + b.y is refused unless b is there too.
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
            // These functions can give a different value on each call, so they do not count as
            // fixed by the outer row. Lowering the name first makes RAND() match as well. The test
            // must come before push_children, which handles every call and skips the rest of the
            // loop.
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
            // Map literals and slices have no flag in Enter, so their children are listed here.
            // The order does not matter, as every part has to pass.
            for (const auto& entry : map->entries) pending.push_back(&entry.second);
        } else if (const auto* slice = kind.get_if<ExprKind::Slice>()) {
            pending.push_back(&*slice->expr);
            if (slice->start) pending.push_back(&**slice->start);
            if (slice->end) pending.push_back(&**slice->end);
        } else {
            // Any other kind is refused, comprehensions and quantifiers among them: they bind
            // names of their own, which a plain lookup in `outer` could not tell apart from outer
            // ones.
            return false;
        }
    }
    return true;
}

Result<std::optional<Expr>> rebuild_conjunction(std::vector<Expr> conjuncts) {
    // No conjuncts is a success without an expression, meaning nothing is left to filter; a single
    // conjunct comes back unchanged.
    if (conjuncts.empty()) return std::optional<Expr>{};
    QM_TRY(check_chain_depth(conjuncts.size()));
    return and_chain(conjuncts);
}

Result<Expr> properties_to_filter(std::string_view variable, const ast::PropertyMap& properties) {
    QM_ASSIGN_OR_RETURN(std::optional<Expr> chain, properties_to_filter_except(variable, properties, {}));
    // Calling this with an empty map is a programming error and throws, while a chain that is too
    // deep comes back as an ordinary failed Result.
    if (!chain.has_value()) throw InternalError("properties_to_filter called without properties");
    return std::move(chain).value();
}

Result<std::optional<Expr>> properties_to_filter_except(std::string_view variable, const ast::PropertyMap& properties,
                                                        std::span<const std::string> excluded) {
    // Pointers into `properties`, so only the entries that stay are cloned. When every key is
    // excluded the result is empty but still a success.
    std::vector<const ast::PropertyMap::Entry*> chosen;
    for (const ast::PropertyMap::Entry& entry : properties) {
        if (std::find(excluded.begin(), excluded.end(), entry.first) == excluded.end()) chosen.push_back(&entry);
    }
    return comparisons_of(variable, chosen);
}

Expr label_test(std::string_view variable, std::string_view label) {
    // Builds 'Person' IN v.__labels for the label Person, so a label test travels through the plan
    // as an ordinary predicate.
    return binary(Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::String{std::string(label)}}}), BinOp::In,
                  Expr(ExprKind::Property{std::string(variable), "__labels"}));
}

// Matches id(n) = 5 as well as 5 = ID(n), giving the name n and the other side. The pointers in
// the result lead into `conjunct`, so it must outlive them.
std::optional<IdEquality> id_equality(const Expr& conjunct) {
    const auto* op = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (op == nullptr || op->op != BinOp::Eq) return std::nullopt;
    for (const Expr* side : {&*op->left, &*op->right}) {
        const auto* call = side->kind.get_if<ExprKind::FunctionCall>();
        if (call == nullptr || call->args.size() != 1 || !parser::equals_ignoring_ascii_case(call->name, "id")) {
            continue;
        }
        // An argument that is no plain variable lets the loop try the other side: id(n.x) = id(m)
        // gives m. When both sides qualify, as in id(a) = id(b), the left one is taken and id(b)
        // is the value.
        if (const auto* variable = call->args.front().kind.get_if<ExprKind::Variable>()) {
            return IdEquality{&variable->name, side == &*op->left ? &*op->right : &*op->left};
        }
    }
    return std::nullopt;
}

// Finds a Scan only through the operators listed here. Others are not entered, so a Scan below
// them gives null, as does a variable bound by an Expand or an IndexLookup.
ir::LogicalOp* scan_binding(ir::LogicalOp& input, std::string_view variable) {
    std::vector<ir::LogicalOp*> pending{&input};
    while (!pending.empty()) {
        ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (const auto* scan = op->get_if<ir::Scan>()) {
            if (scan->variable == variable) return op;
        } else if (auto* filter = op->get_if<ir::Filter>()) {
            pending.push_back(filter->input.get());
        } else if (auto* expand = op->get_if<ir::Expand>()) {
            pending.push_back(expand->input.get());
        } else if (auto* cross = op->get_if<ir::CrossProduct>()) {
            // The right input is pushed first so that the left one is searched first.
            pending.push_back(cross->right.get());
            pending.push_back(cross->left.get());
        } else if (auto* shortest = op->get_if<ir::ShortestPath>()) {
            pending.push_back(shortest->input.get());
        } else if (auto* path = op->get_if<ir::MaterializePath>()) {
            pending.push_back(path->input.get());
        }
    }
    return nullptr;
}

namespace {

// `v.k IN $list`, or `v.k IN [e1, ...]` (at least one element, each a literal or a parameter): v, k and the key
// that gives the list (the parameter, or the list expression); nothing for every other shape.
struct ListMembership {
    std::string variable;
    std::string property;
    // An owned key, so the membership stays usable after the conjunct it came from has gone.
    ir::LookupKey list;
};

std::optional<ListMembership> list_membership(const Expr& expr) {
    const auto* op = expr.kind.get_if<ExprKind::BinaryOp>();
    if (op == nullptr || op->op != BinOp::In) return std::nullopt;
    const auto* property = op->left->kind.get_if<ExprKind::Property>();
    if (property == nullptr) return std::nullopt;
    if (const auto* param = op->right->kind.get_if<ExprKind::Parameter>()) {
        return ListMembership{property->variable, property->key, ir::LookupKey{ir::LookupKey::Param{param->name}}};
    }
    const auto* list = op->right->kind.get_if<ExprKind::List>();
    // An empty list gives no match, so the conjunct stays an ordinary filter.
    if (list == nullptr || list->items.empty()) return std::nullopt;
    for (const Expr& item : list->items) {
        // Variables and computed elements are refused: the lookup replaces a leaf, which has no
        // input row to evaluate them from.
        if (!item.kind.is<ExprKind::Literal>() && !item.kind.is<ExprKind::Parameter>()) return std::nullopt;
    }
    return ListMembership{property->variable, property->key,
                          ir::LookupKey{ir::LookupKey::Expression{op->right->clone()}}};
}

// Replaces the Scan that binds the membership's variable (scan_binding) with a seek per element of the list, where
// its label has an index led by the property; whether it did. A leaf for a leaf: the heights above hold.
bool seek_list_elements(storage::sqlite::Connection& conn, ir::LogicalOp& plan, const ListMembership& membership) {
    ir::LogicalOp* op = scan_binding(plan, membership.variable);
    // A Scan without a label is left alone, since indexes are looked up by label.
    if (op == nullptr || op->get_if<ir::Scan>()->label.empty()) return false;
    // Copied, because assigning the new payload below destroys the Scan that holds the label.
    const std::string label = op->get_if<ir::Scan>()->label;
    Result<std::vector<storage::catalogue::IndexInfo>> listed = storage::index::list_indexes_for_label(conn, label);
    if (!listed.ok()) return false;  // an unreadable catalogue counts as no index
    PropertyKeys keys;
    keys.emplace(membership.property, membership.list.clone());
    std::optional<pattern::IndexChoice> choice = pattern::pick_index_for_equality_preds(listed.value(), keys);
    if (!choice) return false;
    ir::IndexLookup lookup{label, membership.variable, listed.value()[choice->position].properties, {}, std::nullopt};
    lookup.keys.emplace_back(membership.property, membership.list.clone());
    lookup.seeks_each_element = true;
    // Only the payload changes and the operator node stays where it is, so the parent's pointer to
    // it needs no update.
    op->payload() = std::move(lookup);
    return true;
}

}  // namespace

// Turns what it can of the WHERE into index seeks and puts one Filter with the rest on top. Takes
// over `plan`, which must not be null, and changes its operators in place.
Result<ir::OpPtr> plan_where(storage::sqlite::Connection& conn, ir::OpPtr plan, const Expr& where) {
    std::vector<Expr> remaining;
    for (Expr& part : decompose_conjuncts(where)) {
        std::optional<ListMembership> membership = list_membership(part);
        // A conjunct answered by a seek is dropped from the filter. In n.a IN $p AND n.b IN $q,
        // once the first has become a seek, n has no Scan left to find, so the second stays a
        // predicate.
        if (membership && seek_list_elements(conn, *plan, *membership)) continue;
        remaining.push_back(std::move(part));
    }
    QM_ASSIGN_OR_RETURN(std::optional<Expr> predicate, rebuild_conjunction(std::move(remaining)));
    // Every conjunct became a seek, so no Filter is added.
    if (!predicate) return plan;
    return ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(*predicate)});
}

// The first failing check decides the message, so the specific errors come before the general
// checks on variables and types.
Status check_match_where(const Expr& where, const validation::VarKinds& var_kinds, const validation::Scope& scope,
                         bool in_subquery) {
    if (is_aggregate_fn(where)) return messages::aggregate_in_where();
    if (const auto* variable = where.kind.get_if<ExprKind::Variable>()) {
        auto found = var_kinds.find(variable->name);
        // A bare node or relationship variable is no predicate and is refused here. A path gets
        // past this test, and so does an unknown name, which is left for check_expr_variables.
        if (found != var_kinds.end() && found->second != validation::VarKind::Path) {
            return messages::single_node_predicate();
        }
    }
    QM_TRY(validation::check_expr_variables(where, scope));
    QM_TRY(validation::validate_expr_types(where, var_kinds));
    // Skipped for a subquery's WHERE, so the caller must pass the right flag for patterns there to
    // be accepted or refused as intended.
    if (!in_subquery) QM_TRY(validation::validate_pattern_predicate_vars(where, scope));
    return ok_status();
}

}  // namespace quillmere::cypher::planner::helpers
