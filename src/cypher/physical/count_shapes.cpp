// What the counting rules recognise (count_shapes.h).
#include "cypher/physical/count_shapes.h"

#include <algorithm>
#include <cctype>

namespace quillmere::cypher::physical {

using ast::ExprKind;

// Recognises expression and operator shapes that let rows be counted without being enumerated.
// take_label_tests splits a filter with split_conjuncts and reads each part with label_test, which
// cannot_fail also uses; keyed_by runs each group key through only_variable, which walks it with
// visit_plain and variable_read. A shape that isn't recognised gives false or nothing. Results are
// pointers and views into the expressions passed in, so those must outlive them.
void split_conjuncts(const ast::Expr& expr, std::vector<const ast::Expr*>& out) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* next = pending.back();
        pending.pop_back();
        const auto* binary = next->kind.get_if<ExprKind::BinaryOp>();
        if (binary != nullptr && binary->op == ast::BinOp::And) {
            // The right operand goes on the stack first so that the left one is popped first,
            // which keeps written order: (a AND b) AND c gives a, b, c. The explicit stack also
            // spares long AND chains deep recursion.
            pending.push_back(&*binary->right);
            pending.push_back(&*binary->left);
            continue;
        }
        out.push_back(next);
    }
}

namespace {

bool is_random(std::string_view name) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    return same(name, "rand") || same(name, "randomUUID");
}

}  // namespace

// Looks at the kind of expr alone and not at its operands, so n.age + 1 gives nothing here;
// visit_plain is what reaches the n.age inside.
std::optional<std::string_view> variable_read(const ast::Expr& expr) {
    if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) return variable->name;
    if (const auto* property = expr.kind.get_if<ExprKind::Property>()) return property->variable;
    if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) return test->variable;
    return std::nullopt;
}

std::optional<std::string_view> only_variable(const ast::Expr& root, bool& is_bare) {
    is_bare = root.kind.is<ExprKind::Variable>();
    std::optional<std::string_view> found;
    const bool is_plain = visit_plain(root, [&found](const ast::Expr& expr) {
        // Returning true for other calls lets the walk go on into their arguments, so
        // toUpper(n.name) still yields n.
        if (const auto* call = expr.kind.get_if<ExprKind::FunctionCall>()) return !is_random(call->name);
        const std::optional<std::string_view> name = variable_read(expr);
        // A second, different name ends the walk: n.a + n.b yields n, while n.a + m.b stops at m.b
        // and yields nothing.
        if (name && found && *found != *name) return false;
        if (name) found = name;
        return true;
    });
    // A key made of literals or parameters finishes the walk with found still empty, so it also
    // gives nothing. is_bare is set in either case.
    return is_plain ? found : std::nullopt;
}

// The out parameters are written only when the result is true, and labels is then replaced, not
// appended to.
bool label_test(const ast::Expr& expr, std::string_view& variable, std::vector<std::string_view>& labels) {
    if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) {
        if (test->labels.empty()) return false;
        variable = test->variable;
        labels.assign(test->labels.begin(), test->labels.end());
        return true;
    }
    const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    // The other form is a string literal on the left of IN and the __labels property on the right;
    // it carries exactly one label.
    if (binary == nullptr || binary->op != ast::BinOp::In) return false;
    const auto* literal = binary->left->kind.get_if<ExprKind::Literal>();
    const auto* property = binary->right->kind.get_if<ExprKind::Property>();
    if (literal == nullptr || property == nullptr || property->key != "__labels") return false;
    const auto* text = literal->value.get_if<ast::LiteralValue::String>();
    if (text == nullptr) return false;
    variable = property->variable;
    labels.assign(1, text->value);
    return true;
}

namespace {

// A value read without evaluating anything that could fail: a literal, a parameter (checked to be given before the
// statement runs), a variable, a property of a variable, or a list of these written out.
bool is_plain_read(const ast::Expr& expr) {
    const ExprKind& kind = expr.kind;
    if (kind.is<ExprKind::Literal>() || kind.is<ExprKind::Parameter>() || kind.is<ExprKind::Variable>() ||
        kind.is<ExprKind::Property>()) {
        return true;
    }
    const auto* list = kind.get_if<ExprKind::List>();
    // Nested lists recurse, and an empty list passes because all_of holds on an empty range.
    return list != nullptr &&
           std::all_of(list->items.begin(), list->items.end(), [](const ast::Expr& item) { return is_plain_read(item); });
}

// labels() of a variable, which the counting rules bind only to nodes: always a list.
bool is_labels_of_variable(const ast::Expr& expr) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->args.size() != 1 || !call->args.front().kind.is<ExprKind::Variable>()) return false;
    const std::string_view name = call->name;
    // Only the name's characters are lowered, as "labels" is already lower case. The size check
    // before it keeps both ranges at six characters.
    return name.size() == 6 && std::equal(name.begin(), name.end(), "labels", [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

bool is_comparison(ast::BinOp op) {
    return ast::is_value_comparison(op) || op == ast::BinOp::StartsWith || op == ast::BinOp::EndsWith ||
           op == ast::BinOp::Contains;
}

}  // namespace

bool cannot_fail(const ast::Expr& conjunct) {
    // Iterative over the logical operators, whose operands must be such conjuncts in turn.
    std::vector<const ast::Expr*> pending{&conjunct};
    // Each continue accepts the popped expression, and the first one not recognised returns false.
    // True therefore means that the stack ran empty with every part accepted.
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        const ExprKind& kind = expr.kind;
        std::string_view variable;
        std::vector<std::string_view> labels;
        // Has to come before the checks below, which would refuse both label forms: one isn't a
        // binary operator, and the other has a property, not a list, to the right of IN.
        if (label_test(expr, variable, labels)) continue;
        if (const auto* literal = kind.get_if<ExprKind::Literal>()) {
            if (literal->value.is<ast::LiteralValue::Bool>() || literal->value.is<ast::LiteralValue::Null>()) continue;
            return false;
        }
        if (const auto* test = kind.get_if<ExprKind::IsNull>()) {
            // The operand must itself be unable to fail, so n.age IS NULL passes but n.age + 1 IS
            // NULL is refused.
            if (is_plain_read(*test->operand)) continue;
            return false;
        }
        if (const auto* test = kind.get_if<ExprKind::IsNotNull>()) {
            if (is_plain_read(*test->operand)) continue;
            return false;
        }
        if (const auto* negation = kind.get_if<ExprKind::Not>()) {
            pending.push_back(&*negation->operand);
            continue;
        }
        const auto* binary = kind.get_if<ExprKind::BinaryOp>();
        if (binary == nullptr) return false;
        if (binary->op == ast::BinOp::And || binary->op == ast::BinOp::Or || binary->op == ast::BinOp::Xor) {
            pending.push_back(&*binary->left);
            pending.push_back(&*binary->right);
            continue;
        }
        // The list must be written out in the query: n.age IN [1, 2] can pass, but n.age IN $ages
        // is refused, since a parameter may hold something other than a list.
        const bool is_listed = binary->op == ast::BinOp::In && binary->right->kind.is<ExprKind::List>();
        if ((is_comparison(binary->op) || is_listed) && is_plain_read(*binary->left) && is_plain_read(*binary->right)) {
            continue;
        }
        if (binary->op == ast::BinOp::In && is_plain_read(*binary->left) && is_labels_of_variable(*binary->right)) {
            continue;
        }
        return false;
    }
    return true;
}

// Labels are appended while the conjuncts are still being checked, so a false result can leave
// some behind in the lists; the caller must not use them then.
bool take_label_tests(const ir::Filter& filter, std::span<const LabelsOf> nodes) {
    std::vector<const ast::Expr*> conjuncts;
    split_conjuncts(filter.predicate, conjuncts);
    for (const ast::Expr* conjunct : conjuncts) {
        std::string_view variable;
        std::vector<std::string_view> tested;
        if (!label_test(*conjunct, variable, tested)) return false;
        const auto node = std::find_if(nodes.begin(), nodes.end(),
                                       [variable](const LabelsOf& each) { return each.variable == variable; });
        if (node == nodes.end()) return false;
        for (const std::string_view label : tested) {
            if (label.find(':') != std::string_view::npos) return false;
            node->labels->push_back(label);
        }
    }
    return true;
}

bool is_single_hop(const ir::Expand& hop) {
    return !hop.var_length && hop.rel_properties.empty();
}

bool is_one_way_hop(const ir::Expand& hop) {
    return is_single_hop(hop) && hop.direction != ast::RelDirection::Undirected;
}

bool counts_rows(const ir::AggregateExpr& each, std::span<const std::string_view> variables, bool is_each_once) {
    if (each.function != ir::AggregateFunction::Count || each.second_arg) return false;
    // DISTINCT is refused for the star whatever is_each_once says, as that flag speaks only of the
    // variables.
    if (each.arg.kind.is<ExprKind::Star>()) return !each.distinct;
    const auto* variable = each.arg.kind.get_if<ExprKind::Variable>();
    // With v holding a, a, b, count(v) is 3, the number of rows, but count(DISTINCT v) is 2. The
    // two agree only when no value repeats.
    return variable != nullptr && (is_each_once || !each.distinct) &&
           std::find(variables.begin(), variables.end(), variable->name) != variables.end();
}

bool counts_rows(const ir::Aggregate& aggregate, std::span<const std::string_view> variables, bool is_each_once) {
    // all_of is true on an empty range, so an aggregate that only groups has to be excluded
    // separately.
    return !aggregate.aggregates.empty() &&
           std::all_of(aggregate.aggregates.begin(), aggregate.aggregates.end(),
                       [&](const ir::AggregateExpr& each) { return counts_rows(each, variables, is_each_once); });
}

std::optional<KeyedBy> keyed_by(const ir::Aggregate& aggregate) {
    std::optional<KeyedBy> keyed;
    for (const ast::Expr& key : aggregate.group_keys) {
        bool is_bare = false;
        const std::optional<std::string_view> variable = only_variable(key, is_bare);
        // Keys n.name and n.age agree on n; adding m.age makes the whole result nothing. Without
        // keys the loop is skipped and keyed stays empty.
        if (!variable || (keyed && keyed->variable != *variable)) return std::nullopt;
        if (!keyed) keyed = KeyedBy{*variable};
        // Once set, the flag stays set, so the order of the keys doesn't matter: n, n.name and
        // n.name, n both give true.
        keyed->has_bare = keyed->has_bare || is_bare;
    }
    return keyed;
}

}  // namespace quillmere::cypher::physical
