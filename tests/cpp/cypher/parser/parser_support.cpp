/*
 * Turns query text into expressions, and expressions or errors into short strings that tests can
 * compare. Text goes through the grammar rule first and then the expression builder, while render
 * walks the finished tree recursively, handing literals and optional children to two local helpers
 * that may call back into it. Nothing is shared between calls.
 */
#include "cypher/parser/parser_support.h"

#include <fmt/format.h>

#include "cypher/parser/expr.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser::parser_test {

Result<ast::Expr> build_expr(std::string_view text) {
    GrammarOutcome outcome = parse_rule(Rule::expr, text);
    auto* parsed = std::get_if<ParseSuccess>(&outcome);
    // A rule can succeed on just a prefix of the text, so the end offset must also equal the
    // text's length. Either failure throws, because the test's own text is then wrong; errors from
    // the builder come back in the Result instead.
    if (parsed == nullptr || parsed->end != text.size()) {
        throw InternalError(fmt::format("test expression does not parse whole: {}", text));
    }
    BuildContext ctx(text);
    return expr::parse_expr(ctx, parsed->root());
}

// Returns the match with the lowest index, or nullopt if no node has the rule. The node is built
// over a pointer to the tree, so keep the tree alive while using it.
std::optional<ParseNode> first_node(const ParseTree& tree, Rule rule) {
    for (std::uint32_t index = 0; index < tree.size(); ++index) {
        ParseNode node(&tree, index);
        if (node.rule() == rule) return node;
    }
    return std::nullopt;
}

// Query errors gain a "kind/code: " prefix, as in "SyntaxError/Other: ...", and other errors give
// their bare message.
std::string describe(const types::GraphError& error) {
    if (const types::QueryError* query = error.query_error()) {
        return fmt::format("{}/{}: {}", types::name_of(query->kind), types::name_of(query->code), query->message);
    }
    return error.message();
}

namespace {

std::string render_literal(const ast::LiteralValue& value) {
    if (value.is<ast::LiteralValue::Null>()) return "null";
    if (const auto* b = value.get_if<ast::LiteralValue::Bool>()) return b->value ? "true" : "false";
    if (const auto* i = value.get_if<ast::LiteralValue::I64>()) return std::to_string(i->value);
    // The suffix keeps floats apart from integers: 2.5 becomes "2.5f", whereas the integer 2 stays
    // "2".
    if (const auto* f = value.get_if<ast::LiteralValue::F64>()) return fmt::format("{}f", f->value);
    // Reached only when the other alternatives are ruled out, so the pointer is used unchecked; a
    // new literal type needs its own branch above.
    return fmt::format("'{}'", value.get_if<ast::LiteralValue::String>()->value);
}

// An absent child becomes "_", which keeps its position visible in the output.
std::string render_optional(const std::optional<ast::Box<ast::Expr>>& expr) {
    return expr ? render(**expr) : "_";
}

}  // namespace

// Operators are written in prefix form with their operands in parentheses, so the text shows how
// the parser grouped them.
std::string render(const ast::Expr& expr) {
    using K = ast::ExprKind;
    const K& kind = expr.kind;
    if (const auto* lit = kind.get_if<K::Literal>()) return render_literal(lit->value);
    if (const auto* v = kind.get_if<K::Variable>()) return v->name;
    if (const auto* p = kind.get_if<K::Property>()) return p->variable + "." + p->key;
    if (const auto* p = kind.get_if<K::Parameter>()) return "$" + p->name;
    if (const auto* b = kind.get_if<K::BinaryOp>()) {
        // The operator's enum value indexes the name table, so the two must keep the same order.
        return fmt::format("{}({}, {})", ast::kBinOpNames[static_cast<std::size_t>(b->op)], render(*b->left),
                           render(*b->right));
    }
    if (const auto* n = kind.get_if<K::Not>()) return "Not(" + render(*n->operand) + ")";
    if (const auto* n = kind.get_if<K::IsNull>()) return "IsNull(" + render(*n->operand) + ")";
    if (const auto* n = kind.get_if<K::IsNotNull>()) return "IsNotNull(" + render(*n->operand) + ")";
    if (const auto* f = kind.get_if<K::FunctionCall>()) {
        std::vector<std::string> args;
        for (const ast::Expr& arg : f->args) args.push_back(render(arg));
        return fmt::format("{}({}{})", f->name, f->distinct ? "DISTINCT " : "", fmt::join(args, ", "));
    }
    if (const auto* c = kind.get_if<K::Case>()) {
        std::vector<std::string> alternatives;
        for (const auto& [when, then] : c->alternatives) alternatives.push_back(render(*when) + " -> " + render(*then));
        // The parts are operand, alternatives and default: CASE WHEN a THEN 1 END gives "Case(_ |
        // a -> 1 | _)".
        return fmt::format("Case({} | {} | {})", render_optional(c->operand), fmt::join(alternatives, ", "),
                           render_optional(c->default_expr));
    }
    if (const auto* l = kind.get_if<K::List>()) {
        std::vector<std::string> items;
        for (const ast::Expr& item : l->items) items.push_back(render(item));
        return fmt::format("[{}]", fmt::join(items, ", "));
    }
    if (const auto* m = kind.get_if<K::MapLiteral>()) {
        std::vector<std::string> entries;
        for (const auto& [key, value] : m->entries) entries.push_back(key + ": " + render(value));
        // Doubled braces print as literal ones and the inner pair is the placeholder, giving "{a:
        // 1}".
        return fmt::format("{{{}}}", fmt::join(entries, ", "));
    }
    if (const auto* i = kind.get_if<K::Index>()) return "Index(" + render(*i->expr) + ", " + render(*i->index) + ")";
    // The "Dot(...)" form keeps access on an arbitrary expression distinct from a Property, which
    // prints as "n.key".
    if (const auto* d = kind.get_if<K::DotAccess>()) return "Dot(" + render(*d->expr) + ", " + d->key + ")";
    if (const auto* s = kind.get_if<K::Slice>()) {
        // A missing bound shows as "_", so a slice of xs from 1 with no end gives "Slice(xs, 1,
        // _)".
        return "Slice(" + render(*s->expr) + ", " + render_optional(s->start) + ", " + render_optional(s->end) + ")";
    }
    if (const auto* h = kind.get_if<K::HasLabel>()) return fmt::format("{}:{}", h->variable, fmt::join(h->labels, ":"));
    if (kind.is<K::Star>()) return "*";
    // A kind without a branch above yields its variant index, so a failed comparison still shows
    // which one it was.
    return fmt::format("<kind {}>", kind.index());
}

}  // namespace quillmere::cypher::parser::parser_test
