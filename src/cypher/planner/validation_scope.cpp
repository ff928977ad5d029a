// Variable kinds, expression types, scopes and column names: the checks statement planners run on every
// expression before they build operators, and the reference walkers they share. Every walk keeps its work on the
// heap, so deep expressions cost no stack.
#include "cypher/planner/validation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/suggest.h"

namespace quillmere::cypher::planner::validation {

namespace {

// The operands the reference walkers descend into: both sides of a BinaryOp, the operand of Not, IsNull and
// IsNotNull, every argument of a FunctionCall. Pushed onto `pending` in reverse, so they pop in written order.
void push_reference_children(const ast::Expr& expr, std::vector<const ast::Expr*>& pending) {
    // A node of another kind adds nothing here, so the walkers sharing this helper stop at it.
    // Widening the mask changes what each of them sees, including the narrow scope walk and the
    // ORDER BY scope built from collect_variables_from_expr.
    expr_walk::push_children(expr, expr_walk::kOperators | expr_walk::kCallArguments, pending);
}

// The variable a Property or a Variable names, else nothing.
const std::string* referenced_name(const ast::Expr& expr) {
    // The pointer leads into the tree and lives only as long as `expr`. A HasLabel also carries a
    // variable but gives null here, which is why walk_scope tests for it separately.
    if (const auto* x = expr.kind.get_if<ast::ExprKind::Property>()) return &x->variable;
    if (const auto* x = expr.kind.get_if<ast::ExprKind::Variable>()) return &x->name;
    return nullptr;
}

// Judges the operator alone, not its operands: an Add counts even where it would join strings or
// lists.
bool is_arithmetic(ast::BinOp op) {
    switch (op) {
        case ast::BinOp::Add:
        case ast::BinOp::Sub:
        case ast::BinOp::Mul:
        case ast::BinOp::Div:
        case ast::BinOp::Mod:
        case ast::BinOp::Pow:
            return true;
        default:
            return false;
    }
}

// Whatever is not a node pattern is taken for a relationship, so a third kind of element would
// need its own case here.
VarKind element_kind(const ast::PatternElement& element) {
    return element.is<ast::NodePattern>() ? VarKind::Node : VarKind::Relationship;
}

std::string_view kind_name(VarKind kind) {
    switch (kind) {
        case VarKind::Node:
            return "Node";
        case VarKind::Relationship:
            return "Relationship";
        case VarKind::Path:
            return "Path";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, the compiler
    // can warn when a new kind has no case.
    return "Path";
}

// Touches only the bytes A to Z, so the result does not depend on the locale and multi-byte UTF-8
// characters pass through unchanged: "toFloat" becomes "tofloat".
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// ---- function calls ----

struct Arity {
    std::string_view name;
    // Both bounds are inclusive: {2, 3} accepts two or three arguments, and equal bounds demand an
    // exact count.
    std::size_t min;
    std::size_t max;
};

// Names must be written in lower case, since arity_of compares them exactly with a lowered name. A
// known function that has no entry gets no count check from this table; "score" is one, and
// check_call counts its argument itself.
constexpr std::array kArities = {
    Arity{"e", 0, 0},          Arity{"pi", 0, 0},         Arity{"rand", 0, 0},       Arity{"id", 1, 1},
    Arity{"abs", 1, 1},        Arity{"log", 1, 1},        Arity{"exp", 1, 1},        Arity{"keys", 1, 1},
    Arity{"type", 1, 1},       Arity{"head", 1, 1},       Arity{"last", 1, 1},       Arity{"tail", 1, 1},
    Arity{"size", 1, 1},       Arity{"sqrt", 1, 1},       Arity{"sign", 1, 1},       Arity{"ceil", 1, 1},
    Arity{"trim", 1, 1},       Arity{"nodes", 1, 1},      Arity{"floor", 1, 1},      Arity{"log10", 1, 1},
    Arity{"ltrim", 1, 1},      Arity{"rtrim", 1, 1},      Arity{"length", 1, 1},     Arity{"labels", 1, 1},
    Arity{"tolower", 1, 1},    Arity{"toupper", 1, 1},    Arity{"tofloat", 1, 1},    Arity{"reverse", 1, 1},
    Arity{"endnode", 1, 1},    Arity{"tostring", 1, 1},   Arity{"toboolean", 1, 1},  Arity{"tointeger", 1, 1},
    Arity{"startnode", 1, 1},  Arity{"properties", 1, 1}, Arity{"relationships", 1, 1},
    Arity{"left", 2, 2},       Arity{"right", 2, 2},      Arity{"split", 2, 2},      Arity{"round", 1, 2},
    Arity{"range", 2, 3},      Arity{"substring", 2, 3},  Arity{"replace", 3, 3},
};

// Expects a name already passed through ascii_lower. An empty result means that no count is
// enforced, not that the function is unknown.
std::optional<Arity> arity_of(std::string_view lowered) {
    for (const Arity& arity : kArities) {
        if (arity.name == lowered) return arity;
    }
    return std::nullopt;
}

// `name` is the spelling from the query, so the message shows what the user typed. Without a close
// enough candidate the error goes out with no hint.
types::GraphError unknown_function_error(const ast::Expr& call, std::string_view name) {
    std::optional<std::string> hint;
    if (std::optional<std::string_view> candidate = helpers::suggest_function(name)) {
        hint = messages::did_you_mean_function(*candidate);
    }
    return messages::unknown_function(name, std::move(hint), call.span);
}

// The earliest (by source position) call of an unknown function among the expressions `walk` reaches, as its
// error. Text order, not walk order, so the first misspelling the user wrote is the one named.
template <class Walk>
Result<void> earliest_unknown_function(Walk&& walk) {
    const ast::Expr* found = nullptr;
    // The callback answers false even on a hit, so the search goes on to the end and can compare
    // positions. With unknown calls at offsets 40 and 12, visited in that order, `found` ends on
    // the one at 12; on equal offsets the first visited stays.
    walk([&found](const ast::Expr& candidate) {
        const auto* call = candidate.kind.get_if<ast::ExprKind::FunctionCall>();
        if (call == nullptr || eval::is_known_function(call->name)) return false;
        if (found == nullptr || candidate.span.start < found->span.start) found = &candidate;
        return false;
    });
    if (found == nullptr) return {};
    // `found` is only ever set to a FunctionCall, so get_if cannot give null here.
    return unknown_function_error(*found, found->kind.get_if<ast::ExprKind::FunctionCall>()->name);
}

// The first call of an unknown function anywhere in `expr` (comprehension and quantifier bodies, pattern
// property maps and EXISTS subqueries included), as its error.
Result<void> find_unknown_function(const ast::Expr& expr) {
    return earliest_unknown_function([&expr](const auto& test) { expr_walk::any_expr(expr, test); });
}

// The refusal of a function given a variable of `kind` as its first argument, if any.
std::optional<types::GraphError> argument_kind_error(std::string_view name, std::string_view lowered, VarKind kind) {
    // `lowered` picks the rule, while `name` keeps the user's spelling for the conversion message.
    // A pair not listed is accepted: length() takes a Path but refuses a Node or a Relationship,
    // and size() does the reverse for a Path.
    if (lowered == "type" && kind == VarKind::Node) return messages::argument_kind_refused("type() requires a relationship");
    if (lowered == "size" && kind == VarKind::Path) return messages::argument_kind_refused("size() requires a string or list");
    const bool is_entity = kind == VarKind::Node || kind == VarKind::Relationship;
    if (lowered == "length" && is_entity) {
        return messages::argument_kind_refused("length() requires a path, string, or list");
    }
    if ((lowered == "tofloat" || lowered == "tostring" || lowered == "toboolean" || lowered == "tointeger") &&
        is_entity) {
        return messages::cannot_convert(name, kind_name(kind));
    }
    return std::nullopt;
}

// Steps 1-4 of a call's checks; the caller visits the arguments afterwards.
Result<void> check_call(const ast::Expr& expr, const ast::ExprKind::FunctionCall& call, const VarKinds& kinds) {
    // The order decides which error wins: unknown name, then argument count, then the kind of the
    // first argument, then the extra rules for score. A call with both a wrong count and a wrong
    // kind reports the count.
    const std::string lowered = ascii_lower(call.name);
    if (!eval::is_known_function(lowered)) return unknown_function_error(expr, call.name);
    const std::size_t count = call.args.size();
    if (std::optional<Arity> arity = arity_of(lowered); arity && (count < arity->min || count > arity->max)) {
        // The "or" wording fits because each range in kArities spans two neighbouring counts:
        // range with one argument reports "2 or 3" expected. A wider range would need another
        // text.
        const std::string expected =
            arity->min == arity->max ? fmt::format("{}", arity->min) : fmt::format("{} or {}", arity->min, arity->max);
        return messages::wrong_argument_count(call.name, expected, count, expr.span);
    }
    // The guard protects front() on a call without arguments. Only a bare variable with a recorded
    // kind is judged; a name missing from `kinds`, or any other expression, passes this step.
    if (!call.args.empty()) {
        if (const auto* variable = call.args.front().kind.get_if<ast::ExprKind::Variable>()) {
            if (auto found = kinds.find(variable->name); found != kinds.end()) {
                if (std::optional<types::GraphError> error = argument_kind_error(call.name, lowered, found->second)) {
                    return std::move(*error);
                }
            }
        }
    }
    if (lowered == "score") {
        // The count must be tested first: score() with no arguments would otherwise reach front()
        // on an empty list.
        if (count != 1) return messages::score_argument_count(count, expr.span);
        if (!call.args.front().kind.is<ast::ExprKind::Variable>()) return messages::score_argument_not_variable(expr.span);
    }
    return {};
}

// "String" or "Boolean" for a non-empty list literal of only string or only boolean literals.
std::optional<std::string_view> literal_element_type(const ast::Expr& list_expr) {
    const auto* list = list_expr.kind.get_if<ast::ExprKind::List>();
    // An empty list has to leave here, because all_literals is true for no items and would call it
    // "String".
    if (list == nullptr || list->items.empty()) return std::nullopt;
    auto all_literals = [&list](auto is_wanted) {
        for (const ast::Expr& item : list->items) {
            const auto* literal = item.kind.get_if<ast::ExprKind::Literal>();
            if (literal == nullptr || !is_wanted(literal->value)) return false;
        }
        return true;
    };
    // One item of another sort spoils the match: ['a', 'b'] gives "String", while ['a', true] and
    // [1, 2] give nothing.
    if (all_literals([](const ast::LiteralValue& v) { return v.is<ast::LiteralValue::String>(); })) return "String";
    if (all_literals([](const ast::LiteralValue& v) { return v.is<ast::LiteralValue::Bool>(); })) return "Boolean";
    return std::nullopt;
}

// ---- scope walks ----

enum class ScopeWalk : std::uint8_t { Full, Narrow };

// Pushes the children a scope walk enters, in reverse so they pop in written order.
void push_scope_children(const ast::Expr& expr, ScopeWalk walk, std::vector<const ast::Expr*>& pending) {
    const ast::ExprKind& kind = expr.kind;
    // push_children reports whether it handled the node, so each early return means the children
    // are already pushed. Lists are entered in both walks; the narrow walk adds only operators and
    // call arguments to them.
    if (expr_walk::push_children(expr, expr_walk::kLists, pending)) return;
    if (walk == ScopeWalk::Narrow) {
        push_reference_children(expr, pending);
        return;
    }
    if (expr_walk::push_children(expr, expr_walk::kIndex | expr_walk::kCase, pending)) return;
    if (const auto* x = kind.get_if<ast::ExprKind::MapLiteral>()) {
        for (auto entry = x->entries.rbegin(); entry != x->entries.rend(); ++entry) pending.push_back(&entry->second);
    } else if (const auto* x = kind.get_if<ast::ExprKind::Slice>()) {
        // Pushed end, start, base, so that for xs[a..b] the names are checked as xs, a, b and the
        // first unbound one in the text is reported. Either bound may be absent.
        if (x->end) pending.push_back(&**x->end);
        if (x->start) pending.push_back(&**x->start);
        pending.push_back(&*x->expr);
    } else if (const auto* x = kind.get_if<ast::ExprKind::ListComprehension>()) {
        // Only the source list is entered. The filter and the mapping may use the variable that
        // the comprehension itself introduces, which `scope` does not hold; walking them against
        // it would refuse valid queries.
        pending.push_back(&*x->list_expr);
    } else if (const auto* x = kind.get_if<ast::ExprKind::Quantifier>()) {
        // As for comprehensions, the predicate is left out because it may use the quantifier's own
        // variable.
        pending.push_back(&*x->list_expr);
    } else if (const auto* x = kind.get_if<ast::ExprKind::DotAccess>()) {
        pending.push_back(&*x->expr);
    } else {
        push_reference_children(expr, pending);
    }
}

Result<void> walk_scope(const ast::Expr& expr, const Scope& scope, ScopeWalk walk) {
    std::vector<helpers::PropertyRef> refs;
    // Gathered from the whole expression before the walk, so the hint for an unbound name can draw
    // on property references that stand after it. The narrow walk leaves `refs` empty and so gets
    // no such suggestions.
    if (walk == ScopeWalk::Full) helpers::collect_property_refs(expr, refs);
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        // A Property or Variable has nothing further to enter, so a bound name ends this branch of
        // the walk.
        if (const std::string* name = referenced_name(*current)) {
            if (!scope.contains(*name)) {
                return helpers::undefined_variable_error_with_props(*name, scope, refs, current->span);
            }
            continue;
        }
        if (const auto* label = current->kind.get_if<ast::ExprKind::HasLabel>()) {
            // The narrow walk passes over a label test without looking at its variable; only the
            // full walk demands that it be bound.
            if (walk == ScopeWalk::Full && !scope.contains(label->variable)) {
                return messages::clause_undefined_variable(label->variable);
            }
            continue;
        }
        push_scope_children(*current, walk, pending);
    }
    return {};
}

}  // namespace

// ---- variable kinds and expression types ----

Result<VarKinds> validate_variable_types(std::span<const ast::Pattern> patterns) {
    VarKinds kinds;
    QM_TRY(validate_variable_types_with_map(patterns, kinds));
    return kinds;
}

Result<void> validate_variable_types_with_map(std::span<const ast::Pattern> patterns, VarKinds& kinds) {
    // Relationships bound by an earlier clause may be named again; one bound in these patterns may not.
    Scope bound_here;
    // emplace leaves an existing entry alone, so `found` holds the earlier kind. In
    // (a)-[r]->(b)-[r]->(c) the second r matches in kind but is in `bound_here`, so it is refused
    // as reused; in (a)-[a]->(b) the kinds differ. Nodes may repeat freely. After a failure
    // `kinds` keeps the names recorded up to then.
    auto record = [&](const std::string& name, VarKind kind) -> Result<void> {
        auto [found, inserted] = kinds.emplace(name, kind);
        if (inserted) {
            bound_here.insert(name);
            return {};
        }
        if (found->second != kind) return messages::variable_kind_conflict(name);
        if (kind == VarKind::Relationship && bound_here.contains(name)) return messages::relationship_reused(name);
        return {};
    };
    for (const ast::Pattern& pattern : patterns) {
        // The path variable goes in first, so in p = (p) the node is the one that conflicts.
        if (pattern.path_variable) QM_TRY(record(*pattern.path_variable, VarKind::Path));
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>& variable = element.visit(
                [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
            if (variable) QM_TRY(record(*variable, element_kind(element)));
        }
    }
    return {};
}

Result<void> validate_expr_types(const ast::Expr& expr, const VarKinds& kinds) {
    // A work item is either a full visit or, for the parts the type checks leave alone (CASE, lists, maps,
    // comprehension bodies, quantifier predicates, subscripts and the like), only the search for an unknown
    // function, so a misspelt name never turns into a silent null.
    struct Item {
        // Points into the caller's tree; the work list owns no expressions.
        const ast::Expr* expr;
        bool is_full_visit;
    };
    std::vector<Item> pending{{&expr, true}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        const ast::Expr& current = *item.expr;
        // find_unknown_function searches the whole subtree itself, so such an item pushes nothing
        // more.
        if (!item.is_full_visit) {
            QM_TRY(find_unknown_function(current));
            continue;
        }
        const ast::ExprKind& kind = current.kind;
        if (const auto* x = kind.get_if<ast::ExprKind::Property>()) {
            // A variable without a recorded kind passes, since whether a name is bound is for the
            // scope checks to decide.
            if (auto found = kinds.find(x->variable); found != kinds.end() && found->second == VarKind::Path) {
                return messages::property_on_path();
            }
        } else if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
            // The outer call is checked before its arguments, so its error wins over one inside
            // them. Arguments are pushed last to first, to be visited in written order.
            QM_TRY(check_call(current, *x, kinds));
            for (auto arg = x->args.rbegin(); arg != x->args.rend(); ++arg) pending.push_back({&*arg, true});
        } else if (const auto* x = kind.get_if<ast::ExprKind::Quantifier>()) {
            // For all(x IN ['a', 'b'] WHERE x * 2 > 3) the list gives "String" and the predicate
            // multiplies x, so the query is refused. With [1, 2] there is no element type and the
            // arithmetic stands.
            if (std::optional<std::string_view> element_type = literal_element_type(*x->list_expr)) {
                if (predicate_uses_arithmetic_on(*x->predicate, x->variable)) {
                    return messages::arithmetic_on_quantified(*element_type);
                }
            }
            pending.push_back({&*x->predicate, false});
            pending.push_back({&*x->list_expr, true});
        } else if (kind.is<ast::ExprKind::BinaryOp>() || kind.is<ast::ExprKind::Not>() ||
                   kind.is<ast::ExprKind::IsNull>() || kind.is<ast::ExprKind::IsNotNull>()) {
            std::vector<const ast::Expr*> children;
            push_reference_children(current, children);
            // `children` is already in reverse, so copying it front to back keeps the order: for a
            // + b it holds b, a, and a pops first.
            for (const ast::Expr* child : children) pending.push_back({child, true});
        } else {
            // The same node goes back as a search-only item and is popped next. This ends, because
            // a search-only item never pushes anything.
            pending.push_back({&current, false});
        }
    }
    return {};
}

// ---- scopes ----

Result<void> check_expr_variables(const ast::Expr& expr, const Scope& scope) {
    return walk_scope(expr, scope, ScopeWalk::Full);
}

Result<void> validate_expr_in_scope(const ast::Expr& expr, const Scope& scope) {
    return walk_scope(expr, scope, ScopeWalk::Narrow);
}

Result<void> validate_return_variables(std::span<const ast::ReturnItem> items, const Scope& scope) {
    for (const ast::ReturnItem& item : items) {
        if (item.expr.kind.is<ast::ExprKind::Star>()) {
            if (scope.empty()) return messages::return_star_without_variables();
            continue;
        }
        QM_TRY(check_expr_variables(item.expr, scope));
    }
    return {};
}

Result<void> check_duplicate_columns(std::span<const ast::ReturnItem> items, const Scope* star_names) {
    const auto is_star = [](const ast::ReturnItem& item) { return item.expr.kind.is<ast::ExprKind::Star>(); };
    // A `*` gives a column for each name it carries on, wherever it stands among the items.
    Scope seen;
    // The names are copied only when a `*` is present and its names are known. Seeding them before
    // the loop makes the order of items irrelevant: if `*` carries a, both "*, 1 AS a" and "1 AS
    // a, *" are refused.
    if (star_names != nullptr && std::any_of(items.begin(), items.end(), is_star)) seen = *star_names;
    for (const ast::ReturnItem& item : items) {
        if (is_star(item)) continue;
        std::string name = item.alias ? *item.alias : eval::column_name::expr_to_column_name(item.expr);
        // Looked up before the insert because the insert moves `name` away, and the error still
        // needs it.
        if (seen.contains(name)) return messages::duplicate_column(name);
        seen.insert(std::move(name));
    }
    return {};
}

// ---- reference walkers ----

void collect_variables_from_expr(const ast::Expr& expr, Scope& names) {
    // Adds to what `names` already holds, so a caller can gather several expressions into one
    // scope, as validate_agg_order_by_scope does.
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        if (const std::string* name = referenced_name(*current)) names.insert(*name);
        push_reference_children(*current, pending);
    }
}

bool expr_references_var(const ast::Expr& expr, std::string_view name) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        // Stops at the first match; the pushed order affects only how soon it is found, not the
        // answer.
        if (const std::string* found = referenced_name(*current); found != nullptr && *found == name) return true;
        push_reference_children(*current, pending);
    }
    return false;
}

bool predicate_uses_arithmetic_on(const ast::Expr& expr, std::string_view name) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        // In x * 2 > 5 the comparison is passed through and the multiplication has x on its left,
        // so the answer is true. In x > 1 + 2 the sum does not mention x, so it is false. A name
        // inside a call argument counts too, as in size(x) + 1.
        if (const auto* op = current->kind.get_if<ast::ExprKind::BinaryOp>(); op != nullptr && is_arithmetic(op->op)) {
            if (expr_references_var(*op->left, name) || expr_references_var(*op->right, name)) return true;
        }
        push_reference_children(*current, pending);
    }
    return false;
}

Result<void> check_unknown_functions(const ast::Expr& expr) { return find_unknown_function(expr); }

Result<void> check_unknown_functions(const ast::Statement& statement) {
    // One search covers the whole statement, so the call reported is the earliest across all its
    // clauses, not the first of whichever clause is walked first.
    return earliest_unknown_function(
        [&statement](const auto& test) { expr_walk::any_expr_in_statement(statement, test); });
}

}  // namespace quillmere::cypher::planner::validation
