// Literals lifted into hidden parameters: the token scan, the walk that finds the liftable literals of a parsed
// statement, and the keys and values a run with them is prepared from.
#include "cypher/literal_params.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cypher/parser/expr.h"
#include "cypher/parser/front.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/resolve.h"
#include "cypher/parser/unescape.h"

namespace quillmere::cypher::literal_params {

namespace {

using Class = LiteralToken::Class;
using parse_cache::TokenRole;

// Markers of the shape and of the plan key. None can stand where the scan is outside a string, a comment or a
// back-quoted name in a text that parses, so a marked text never equals a query text that parses.
constexpr char kTokenOpen = '\x01';
constexpr char kTokenClose = '\x02';
constexpr char kNegated = '\x03';
constexpr char kSlot = '\x04';
// A lifted key starts with it, so that no lifted key equals a query text (the grammar reads none that starts so).
constexpr char kLiftedKey = '\0';

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
// Bytes past ASCII are stepped over with the names: the grammar reads them only inside strings and back-quotes.
bool is_name_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The end of the run of digits `in_base` accepts that starts at `at` (`at` itself when none does).
std::size_t run_end(std::string_view text, std::size_t at, bool (*in_base)(char)) {
    while (at < text.size() && in_base(text[at])) ++at;
    return at;
}

std::size_t digits_from(std::string_view text, std::size_t at) { return run_end(text, at, is_digit) - at; }

LiteralToken token_of(std::size_t start, std::size_t end, Class token_class) {
    return LiteralToken{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), token_class};
}

// The end of an exponent ("e", an optional sign, digits) starting at `at`, or `at` when there is none.
std::size_t exponent_end(std::string_view text, std::size_t at) {
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return at;
    std::size_t digits_at = at + 1;
    if (digits_at < text.size() && (text[digits_at] == '+' || text[digits_at] == '-')) ++digits_at;
    const std::size_t digits = digits_from(text, digits_at);
    return digits == 0 ? at : digits_at + digits;
}

// Whether a number token starts at `at`: a digit, or a point before a digit.
bool starts_number(std::string_view text, std::size_t at) {
    return is_digit(text[at]) || (text[at] == '.' && at + 1 < text.size() && is_digit(text[at + 1]));
}

// The number token at `at` (a digit, or a point before a digit), longest first as the grammar tries a float
// before an integer.
LiteralToken number_at(std::string_view text, std::size_t at) {
    const std::size_t whole = digits_from(text, at);
    const std::size_t end = at + whole;
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
        return token_of(at, exponent_end(text, end + 1 + digits_from(text, end + 1)), Class::Float);
    }
    if (const std::size_t exponent = exponent_end(text, end); whole > 0 && exponent != end) {
        return token_of(at, exponent, Class::Float);
    }
    if (text[at] == '0' && at + 2 < text.size()) {
        const char base = text[at + 1];
        if ((base == 'x' || base == 'X') && is_hex_digit(text[at + 2])) {
            return token_of(at, run_end(text, at + 2, is_hex_digit), Class::Hex);
        }
        if ((base == 'o' || base == 'O') && is_octal_digit(text[at + 2])) {
            return token_of(at, run_end(text, at + 2, is_octal_digit), Class::Octal);
        }
    }
    return token_of(at, end, Class::Decimal);
}

// The form of a token in a shape: digit runs (hex digit runs after 0x) as one letter, everything else as written,
// strings as their quote.
void append_form(std::string_view text, const LiteralToken& token, std::string& out) {
    if (token.token_class == Class::SingleQuoted || token.token_class == Class::DoubleQuoted) {
        out += text[token.start];
        return;
    }
    std::size_t at = token.start;
    if (token.token_class == Class::Hex || token.token_class == Class::Octal) {
        out.append(text.substr(at, 2));
        at += 2;
    }
    while (at < token.end) {
        const bool hex = token.token_class == Class::Hex;
        if (hex ? is_hex_digit(text[at]) : is_digit(text[at])) {
            out += hex ? 'h' : 'd';
            while (at < token.end && (hex ? is_hex_digit(text[at]) : is_digit(text[at]))) ++at;
        } else {
            out += text[at++];
        }
    }
}

// The value `token` (with the minus sign before it when `negated`) stands for, decoded as the parser does.
Result<ast::LiteralValue> decode(std::string_view text, const LiteralToken& token, bool negated) {
    const std::string_view written = text.substr(token.start, token.end - token.start);
    switch (token.token_class) {
        case Class::SingleQuoted:
        case Class::DoubleQuoted: {
            QM_ASSIGN_OR_RETURN(std::string value, parser::unescape_string(written.substr(1, written.size() - 2)));
            return ast::LiteralValue(ast::LiteralValue::String{std::move(value)});
        }
        case Class::Float: {
            const std::string signed_text = negated ? fmt::format("-{}", written) : std::string(written);
            QM_ASSIGN_OR_RETURN(double value, parser::expr::parse_float_text(signed_text));
            return ast::LiteralValue(ast::LiteralValue::F64{value});
        }
        case Class::Decimal:
        case Class::Hex:
        case Class::Octal: {
            const std::string signed_text = negated ? fmt::format("-{}", written) : std::string(written);
            QM_ASSIGN_OR_RETURN(std::int64_t value, parser::expr::parse_integer_text(signed_text));
            return ast::LiteralValue(ast::LiteralValue::I64{value});
        }
    }
    throw InternalError("literal token of no class");
}

std::string hidden_name(std::size_t slot) { return fmt::format("{}{}", kTokenOpen, slot); }

// What a text prepared with its shape's roles gives: the plan key, the hidden values in slot order and each
// token's slot (equal values share one, so that the planner sees equal literals as one parameter, as it saw
// them as one value).
struct Bound {
    std::string key;
    std::vector<ast::LiteralValue> values;
    std::vector<std::size_t> slot_of_token;
};

// None when a lifted token does not decode (the parse then reports why).
std::optional<Bound> key_and_values(std::string_view text, const Scanned& scanned,
                                    const std::vector<TokenRole>& roles) {
    Bound bound;
    bound.slot_of_token.assign(scanned.tokens.size(), 0);
    bound.key.reserve(text.size() + 8 * scanned.tokens.size() + 1);
    bound.key += kLiftedKey;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < scanned.tokens.size(); ++at) {
        if (roles[at] == TokenRole::Kept) continue;
        const LiteralToken& token = scanned.tokens[at];
        const bool negated = roles[at] == TokenRole::LiftedNegated;
        Result<ast::LiteralValue> value = decode(text, token, negated);
        if (!value.ok()) return std::nullopt;
        std::size_t slot = 0;
        while (slot < bound.values.size() && !(bound.values[slot] == value.value())) ++slot;
        if (slot == bound.values.size()) bound.values.push_back(std::move(value).value());
        bound.slot_of_token[at] = slot;
        const std::size_t from = token.start - (negated ? 1 : 0);
        bound.key.append(text.substr(copied, from - copied));
        bound.key += kTokenOpen;
        if (negated) bound.key += kNegated;
        append_form(text, token, bound.key);
        bound.key += kSlot;
        bound.key += fmt::format("{}", slot);
        bound.key += kTokenClose;
        copied = token.end;
    }
    bound.key.append(text.substr(copied));
    return bound;
}

bool is_liftable_literal(const ast::Expr& expr) {
    const auto* literal = expr.kind.get_if<ast::ExprKind::Literal>();
    return literal != nullptr && (literal->value.is<ast::LiteralValue::I64>() ||
                                  literal->value.is<ast::LiteralValue::F64>() ||
                                  literal->value.is<ast::LiteralValue::String>());
}

// The literal values of the inline property maps of MATCH patterns, and those a MATCH's WHERE compares with a
// property (`v.k < 5`, `'x' = v.k`, the written elements of `v.k IN [1, 2]`) under its AND, OR, XOR and NOT: the
// planner reads such a value only as "a literal or a parameter" (an index key, an equality or membership filter, a
// side its normal form moves) and compares two of them only for equality, which equal values sharing one parameter
// keeps. A list's length stays in the text, so `IN [e]`, which planning reads as `=`, keeps its own key. Text
// operators (STARTS WITH, CONTAINS, ...) keep their literals: the full-text seek reads their values. Shortest paths
// and variable-length relationships are left alone.
class SiteWalk {
  public:
    std::vector<ast::Expr*> sites;

    void statement(ast::Statement& statement) {
        statement.visit([this](auto& body) { this->body(body); });
    }

  private:
    void where(std::optional<ast::Expr>& predicate) {
        if (!predicate) return;
        // Boolean operators only; anything else under them is a leaf, looked at but not entered.
        std::vector<ast::Expr*> pending{&*predicate};
        while (!pending.empty()) {
            ast::Expr& expr = *pending.back();
            pending.pop_back();
            if (auto* negated = expr.kind.get_if<ast::ExprKind::Not>()) {
                pending.push_back(&*negated->operand);
                continue;
            }
            auto* binary = expr.kind.get_if<ast::ExprKind::BinaryOp>();
            if (binary == nullptr) continue;
            if (binary->op == ast::BinOp::And || binary->op == ast::BinOp::Or || binary->op == ast::BinOp::Xor) {
                pending.push_back(&*binary->right);
                pending.push_back(&*binary->left);
            } else {
                leaf(*binary);
            }
        }
    }
    // A comparison of a property with a literal, or a property IN a written list, under the boolean operators.
    void leaf(ast::ExprKind::BinaryOp& binary) {
        const bool left_is_property = binary.left->kind.is<ast::ExprKind::Property>();
        if (ast::is_value_comparison(binary.op)) {
            if (left_is_property && is_liftable_literal(*binary.right)) {
                sites.push_back(&*binary.right);
            } else if (binary.right->kind.is<ast::ExprKind::Property>() && is_liftable_literal(*binary.left)) {
                sites.push_back(&*binary.left);
            }
            return;
        }
        if (binary.op != ast::BinOp::In || !left_is_property) return;
        if (auto* list = binary.right->kind.get_if<ast::ExprKind::List>()) {
            for (ast::Expr& item : list->items) {
                if (is_liftable_literal(item)) sites.push_back(&item);
            }
        }
    }
    void properties(ast::PropertyMap& map) {
        std::vector<std::string> keys;
        for (const auto& entry : std::as_const(map)) keys.push_back(entry.first);
        for (const std::string& key : keys) {
            ast::Expr* value = map.find(key);
            if (value != nullptr && is_liftable_literal(*value)) sites.push_back(value);
        }
    }
    void patterns(std::vector<ast::Pattern>& list) {
        for (ast::Pattern& pattern : list) {
            if (pattern.shortest_path_mode != ast::ShortestPathMode::None) continue;
            for (ast::PatternElement& element : pattern.elements) {
                if (auto* node = element.get_if<ast::NodePattern>()) {
                    properties(node->properties);
                } else if (auto* rel = element.get_if<ast::RelPattern>(); rel != nullptr && !rel->var_length) {
                    properties(rel->properties);
                }
            }
        }
    }
    void optional_matches(std::vector<ast::OptionalMatch>& list) {
        for (ast::OptionalMatch& optional : list) {
            patterns(optional.patterns);
            where(optional.where_clause);
        }
    }
    void intermediates(std::vector<ast::IntermediateClause>& clauses) {
        for (ast::IntermediateClause& clause : clauses) {
            if (auto* match = clause.get_if<ast::IntermediateMatch>()) {
                patterns(match->patterns);
                optional_matches(match->optional_patterns);
                where(match->where_clause);
            }
        }
    }

    void body(ast::MatchStatement& s) {
        patterns(s.patterns);
        where(s.where_clause);
        optional_matches(s.optional_patterns);
        intermediates(s.intermediate_clauses);
    }
    template <class S>
        requires std::is_same_v<S, ast::SetStatement> || std::is_same_v<S, ast::DeleteStatement> ||
                 std::is_same_v<S, ast::RemoveStatement>
    void body(S& s) {
        patterns(s.patterns);
        where(s.where_clause);
        optional_matches(s.optional_patterns);
    }
    void body(ast::MatchCreateStatement& s) {
        patterns(s.patterns);
        where(s.where_clause);
    }
    void body(ast::MatchMergeStatement& s) {
        patterns(s.patterns);
        where(s.where_clause);
    }
    void body(ast::MultiClauseStatement& s) {
        for (ast::Clause& clause : s.clauses) {
            if (auto* match = clause.get_if<ast::ClauseCases::Match>()) {
                patterns(match->patterns);
                optional_matches(match->optional_patterns);
                where(match->where_clause);
            }
        }
    }
    void body(ast::Statement::Union& s) {
        for (ast::Statement& member : s.statements) statement(member);
    }
    // EXPLAIN prints the literals as written; the other forms plan from their literals or hold no MATCH.
    template <class Other>
    void body(Other&) {}
};

// The token `literal` was parsed from: the one ending where it ends and starting where it starts, or one past a
// minus sign it starts with. Its position in `tokens` and whether it is negated; none when no token fits.
std::optional<std::pair<std::size_t, bool>> token_of(std::string_view text, const std::vector<LiteralToken>& tokens,
                                                     const ast::Expr& literal) {
    const auto found = std::lower_bound(tokens.begin(), tokens.end(), literal.span.end,
                                        [](const LiteralToken& token, std::uint64_t end) { return token.end < end; });
    if (found == tokens.end() || found->end != literal.span.end) return std::nullopt;
    const std::uint64_t start = literal.span.start;
    const bool negated = found->start == start + 1 && text[start] == '-';
    if (found->start != start && !negated) return std::nullopt;
    const auto& value = literal.kind.get<ast::ExprKind::Literal>().value;
    const bool is_text = found->token_class == Class::SingleQuoted || found->token_class == Class::DoubleQuoted;
    const bool fits = value.is<ast::LiteralValue::String>()  ? is_text
                      : value.is<ast::LiteralValue::F64>() ? found->token_class == Class::Float
                                                            : !is_text && found->token_class != Class::Float;
    if (!fits) return std::nullopt;
    return std::pair{static_cast<std::size_t>(found - tokens.begin()), negated};
}

parse_cache::ParsedPtr make_parsed(ast::Statement statement) {
    std::vector<std::string> parameters = parser::resolve::parameter_names(statement);
    std::erase_if(parameters, [](const std::string& name) { return is_hidden_name(name); });
    return std::make_shared<const parse_cache::Parsed>(
        parse_cache::Parsed{std::move(statement), std::move(parameters)});
}

Prepared prepared_of(parse_cache::ParsedPtr parsed, Bound bound) {
    Prepared prepared{std::move(parsed), std::move(bound.key), {}};
    for (std::size_t slot = 0; slot < bound.values.size(); ++slot) {
        types::Value value = bound.values[slot].visit([](auto& payload) -> types::Value {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, ast::LiteralValue::Null>) {
                return types::Value();
            } else {
                return types::Value(std::move(payload.value));
            }
        });
        prepared.lifted.insert_or_assign(hidden_name(slot), std::move(value));
    }
    return prepared;
}

// The first sight of a shape: the text parsed, its liftable literals found and replaced, the roles remembered.
Result<Prepared> parse_and_lift(std::string_view text, const Scanned& scanned, parse_cache::ParseCache& cache) {
    QM_ASSIGN_OR_RETURN(ast::Statement statement, parser::parse(text));
    SiteWalk walk;
    walk.statement(statement);
    std::vector<TokenRole> roles(scanned.tokens.size(), TokenRole::Kept);
    std::vector<std::pair<ast::Expr*, std::size_t>> lifted;
    for (ast::Expr* site : walk.sites) {
        if (const auto token = token_of(text, scanned.tokens, *site)) {
            roles[token->first] = token->second ? TokenRole::LiftedNegated : TokenRole::Lifted;
            lifted.emplace_back(site, token->first);
        }
    }
    std::optional<Bound> bound = key_and_values(text, scanned, roles);
    if (lifted.empty() || !bound) {
        // Nothing to lift: the statement is cached under its own text, as every statement was before.
        cache.remember_roles(scanned.shape,
                             std::make_shared<const std::vector<TokenRole>>(scanned.tokens.size(), TokenRole::Kept));
        parse_cache::ParsedPtr parsed = make_parsed(std::move(statement));
        const auto keep = [&parsed]() -> Result<parse_cache::ParsedPtr> { return parsed; };
        QM_ASSIGN_OR_RETURN(parsed, cache.get_or_make(text, keep));
        return Prepared{std::move(parsed), std::string(text), {}};
    }
    for (const auto& [site, token] : lifted) {
        site->kind = ast::ExprKind(ast::ExprKind::Parameter{hidden_name(bound->slot_of_token[token])});
    }
    cache.remember_roles(scanned.shape, std::make_shared<const std::vector<TokenRole>>(std::move(roles)));
    parse_cache::ParsedPtr parsed = make_parsed(std::move(statement));
    const auto keep = [&parsed]() -> Result<parse_cache::ParsedPtr> { return parsed; };
    QM_ASSIGN_OR_RETURN(parsed, cache.get_or_make(bound->key, keep));
    return prepared_of(std::move(parsed), std::move(*bound));
}

}  // namespace

std::optional<Scanned> scan(std::string_view text) {
    if (text.size() > parser::kMaxQueryBytes) return std::nullopt;
    Scanned scanned;
    std::size_t copied = 0;
    std::size_t at = 0;
    auto take = [&](const LiteralToken& token) {
        scanned.shape.append(text.substr(copied, token.start - copied));
        scanned.shape += kTokenOpen;
        append_form(text, token, scanned.shape);
        scanned.shape += kTokenClose;
        copied = token.end;
        scanned.tokens.push_back(token);
        at = token.end;
    };
    while (at < text.size()) {
        const char c = text[at];
        const parser::OpaqueRun run = parser::opaque_run_at(text, at);
        switch (run.kind) {
            case parser::OpaqueRun::Kind::UnclosedString:
            case parser::OpaqueRun::Kind::LoneBackQuote: return std::nullopt;
            case parser::OpaqueRun::Kind::String:
                take(token_of(at, run.end, c == '\'' ? Class::SingleQuoted : Class::DoubleQuoted));
                continue;
            case parser::OpaqueRun::Kind::Name:
            case parser::OpaqueRun::Kind::Comment: at = run.end; continue;
            case parser::OpaqueRun::Kind::None: break;
        }
        if (c == '$' || (is_name_char(c) && !is_digit(c))) {
            at = run_end(text, at + 1, is_name_char);
        } else if (starts_number(text, at)) {
            take(number_at(text, at));
        } else {
            ++at;
        }
    }
    scanned.shape.append(text.substr(copied));
    return scanned;
}

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == kTokenOpen; }

Result<Prepared> prepare(std::string_view text, parse_cache::ParseCache* cache) {
    if (cache == nullptr) {
        QM_ASSIGN_OR_RETURN(parse_cache::ParsedPtr parsed, parse_cache::parse(text));
        return Prepared{std::move(parsed), std::string(text), {}};
    }
    std::optional<Scanned> scanned = scan(text);
    if (!scanned || scanned->tokens.empty()) {
        QM_ASSIGN_OR_RETURN(parse_cache::ParsedPtr parsed, cache->get_or_parse(text));
        return Prepared{std::move(parsed), std::string(text), {}};
    }
    if (std::optional<parse_cache::LiftRoles> roles = cache->find_roles(scanned->shape)) {
        const bool lifts = std::any_of((*roles)->begin(), (*roles)->end(),
                                       [](TokenRole role) { return role != TokenRole::Kept; });
        if (!lifts) {
            QM_ASSIGN_OR_RETURN(parse_cache::ParsedPtr parsed, cache->get_or_parse(text));
            return Prepared{std::move(parsed), std::string(text), {}};
        }
        if (std::optional<Bound> bound = key_and_values(text, *scanned, **roles)) {
            if (std::optional<parse_cache::ParsedPtr> parsed = cache->find(bound->key)) {
                return prepared_of(std::move(*parsed), std::move(*bound));
            }
        }
    }
    return parse_and_lift(text, *scanned, *cache);
}

}  // namespace quillmere::cypher::literal_params
