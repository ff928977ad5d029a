// Plan texts, parsed patterns and the database fixture of the pattern-planning tests.
#include "pattern_support.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cypher/parser/mod.h"
#include "storage/node/node.h"

namespace quillmere::cypher::planner::testing {

namespace {

// Turns logical plans, expressions and patterns into compact text that tests compare with expected
// strings, and sets up the inputs those tests plan. A plan's text comes from a walk that calls one
// line function per operator; that function hands embedded expressions to a recursive expression
// printer, which in turn calls the literal and pattern printers. Generated names can then be
// renumbered so that the text does not depend on a running counter. The rest parses query text and
// adds nodes and indexes to a database. The symbols here are indexed by the numeric value of
// ast::BinOp, so their order must match that enum.
constexpr std::string_view kOpSymbols[] = {
    "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR", "STARTS WITH", "ENDS WITH", "CONTAINS", "=~", "IN",
    "+", "-", "*", "/", "%", "^",
};

std::string literal_text(const ast::LiteralValue& value) {
    if (value.is<ast::LiteralValue::Null>()) return "null";
    if (const auto* x = value.get_if<ast::LiteralValue::Bool>()) return x->value ? "true" : "false";
    if (const auto* x = value.get_if<ast::LiteralValue::I64>()) return std::to_string(x->value);
    if (const auto* x = value.get_if<ast::LiteralValue::F64>()) return fmt::format("{:.1f}", x->value);
    return "'" + value.get<ast::LiteralValue::String>().value + "'";
}

// Literal is taken without a test as the remaining alternative; std::get throws if the variant
// holds anything else.
std::string key_text(const ir::LookupKey& key) {
    if (const auto* param = std::get_if<ir::LookupKey::Param>(&key.value)) return "$" + param->name;
    if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&key.value)) return expr_text(expression->expr);
    return literal_text(std::get<ir::LookupKey::Literal>(key.value).value);
}

// Entries come out in the map's own iteration order, and an empty map gives {}.
std::string map_text(const ast::PropertyMap& map) {
    std::vector<std::string> parts;
    for (const auto& [key, value] : map) parts.push_back(key + ": " + expr_text(value));
    return "{" + fmt::format("{}", fmt::join(parts, ", ")) + "}";
}

// A pattern with its variables and arrows only: (m)-->(), (a)<-[r]-(b).
std::string pattern_text(const ast::Pattern& pattern) {
    std::string text;
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            // Labels and properties are left out, and an unnamed node becomes ().
            text += "(" + node->variable.value_or("") + ")";
            continue;
        }
        const auto& rel = element.get<ast::RelPattern>();
        // The arrow is built in two halves around the optional name: unnamed outgoing is "-" then
        // "->", giving -->, while a named incoming r gives <-[r]-. Undirected gets a plain dash on
        // both sides.
        text += rel.direction == ast::RelDirection::Incoming ? "<-" : "-";
        if (rel.variable) text += "[" + *rel.variable + "]";
        text += rel.direction == ast::RelDirection::Outgoing ? "->" : "-";
    }
    return text;
}

std::string item_text(const ast::ReturnItem& item) {
    return item.alias ? expr_text(item.expr) + " AS " + *item.alias : expr_text(item.expr);
}

// Describes one operator by its own fields and never by its inputs, which the walk in
// indented_plan_text puts on lines of their own. A field that should show up in test failures has
// to be printed here, since two plans differing only in an unprinted field give equal text.
std::string op_line(const ir::LogicalOp& op) {
    using namespace ir;
    if (const auto* x = op.get_if<Scan>()) return "Scan :" + x->label + " AS " + x->variable;
    if (const auto* x = op.get_if<IdLookup>()) return "IdLookup " + x->variable + " = " + expr_text(x->id_expr);
    if (const auto* x = op.get_if<FullTextLookup>()) {
        constexpr std::string_view kModes[] = {"CONTAINS", "STARTS WITH", "ENDS WITH"};
        // The mode indexes kModes, so 0 is CONTAINS, 1 STARTS WITH and 2 ENDS WITH; the bound
        // check prints "mode?" for a larger value instead of reading past the table.
        std::string line = "FullTextLookup :" + x->label + "." + x->property + " " +
                           std::string(x->mode < 3 ? kModes[x->mode] : "mode?") + " " + expr_text(x->query) +
                           (x->lowered ? " lowered" : "") + " AS " + x->variable;
        if (x->residual) line += " residual " + expr_text(*x->residual);
        return line;
    }
    if (const auto* x = op.get_if<Union>()) return x->all ? "Union all" : "Union";
    if (const auto* x = op.get_if<IndexLookup>()) {
        std::vector<std::string> keys;
        for (const auto& [property, key] : x->keys) keys.push_back(property + " = " + key_text(key));
        // The index's full property list and the keys actually sought are printed apart, so a
        // lookup using only the first property of a (name,age) index shows both names in
        // parentheses but one key in brackets.
        std::string line = fmt::format("IndexLookup :{}({}) [{}] AS {}", x->label, fmt::join(x->index_properties, ","),
                                       fmt::join(keys, ", "), x->variable);
        if (x->residual) line += " residual " + expr_text(*x->residual);
        return line;
    }
    if (const auto* x = op.get_if<Expand>()) {
        // Builds the bracket text piece by piece, adding only what is set: r with types T and U,
        // hops 1 to 3 and a property w gives "r:T|U *1..3 {w: 2}". A missing variable shows as
        // "?".
        std::string rel = x->rel_variable.value_or("?");
        if (!x->rel_types.empty()) rel += ":" + fmt::format("{}", fmt::join(x->rel_types, "|"));
        if (x->var_length) rel += fmt::format(" *{}..{}", x->min_hops, x->max_hops);
        if (!x->rel_properties.empty()) rel += " " + map_text(x->rel_properties);
        // The dashes carry no arrowhead; src is the end the walk comes from, and the direction
        // name at the end of the line says which way the relationship is followed.
        return fmt::format("Expand ({})-[{}]-({}) {}", x->src, rel, x->dst,
                           ast::kRelDirectionNames[static_cast<std::size_t>(x->direction)]);
    }
    if (const auto* x = op.get_if<Filter>()) return "Filter " + expr_text(x->predicate);
    if (const auto* x = op.get_if<CrossProduct>()) return x->unique_rels ? "CrossProduct unique" : "CrossProduct";
    if (const auto* x = op.get_if<CorrelatedJoin>()) return x->unique_rels ? "CorrelatedJoin unique" : "CorrelatedJoin";
    if (const auto* x = op.get_if<MaterializePath>()) {
        return fmt::format("MaterializePath {} nodes [{}] rels [{}]", x->path_variable,
                           fmt::join(x->node_variables, ", "), fmt::join(x->rel_variables, ", "));
    }
    if (const auto* x = op.get_if<ShortestPath>()) {
        return fmt::format("ShortestPath{} ({})-[{}]-({}) {} max {} {}", x->all ? " all" : "", x->src,
                           fmt::format("{}", fmt::join(x->rel_types, "|")), x->dst, x->path_variable, x->max_hops,
                           ast::kRelDirectionNames[static_cast<std::size_t>(x->direction)]);
    }
    if (const auto* x = op.get_if<LeftOuterJoin>()) {
        std::string line = "LeftOuterJoin optional [" + fmt::format("{}", fmt::join(x->optional_vars, ", ")) + "]";
        if (x->predicate) line += " on " + expr_text(*x->predicate);
        return line;
    }
    if (const auto* x = op.get_if<Project>()) {
        std::vector<std::string> items;
        for (const ast::ReturnItem& item : x->items) items.push_back(item_text(item));
        return std::string(x->is_return ? "Project return " : "Project ") + fmt::format("{}", fmt::join(items, ", "));
    }
    if (const auto* x = op.get_if<Sort>()) {
        std::vector<std::string> keys;
        for (const ast::SortItem& item : x->items) {
            keys.push_back(expr_text(item.expr) + (item.descending ? " DESC" : ""));
        }
        return fmt::format("Sort {}", fmt::join(keys, ", "));
    }
    if (const auto* x = op.get_if<Aggregate>()) {
        std::vector<std::string> keys;
        for (const ast::Expr& key : x->group_keys) keys.push_back(expr_text(key));
        std::vector<std::string> aggregates;
        // Prints the name of the output column rather than the aggregate's fields.
        for (const AggregateExpr& aggregate : x->aggregates) aggregates.push_back(agg_col_name(aggregate));
        return fmt::format("Aggregate keys [{}] aggs [{}]", fmt::join(keys, ", "), fmt::join(aggregates, ", "));
    }
    if (const auto* x = op.get_if<Skip>()) return fmt::format("Skip {}", x->count);
    if (const auto* x = op.get_if<Limit>()) return fmt::format("Limit {}", x->count);
    if (const auto* x = op.get_if<Unwind>()) return "Unwind " + expr_text(x->expr) + " AS " + x->variable;
    // Operators without a branch above show their bare name, as with the SingleRow plan of an
    // empty pattern list.
    return std::string(op.op_name());
}

}  // namespace

// Recurses into operands, so the call stack grows with the nesting of the expression.
std::string expr_text(const ast::Expr& expr) {
    const auto& kind = expr.kind;
    if (const auto* x = kind.get_if<ast::ExprKind::Literal>()) return literal_text(x->value);
    if (const auto* x = kind.get_if<ast::ExprKind::Property>()) return x->variable + "." + x->key;
    if (const auto* x = kind.get_if<ast::ExprKind::Variable>()) {
        // A column name such as `n.city` read back as a variable, told apart from the property access n.city.
        bool plain = std::all_of(x->name.begin(), x->name.end(), [](char c) {
            // The cast matters: isalnum is undefined for negative values, which a plain char can
            // hold for bytes outside ASCII.
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
        });
        return plain ? x->name : "`" + x->name + "`";
    }
    if (const auto* x = kind.get_if<ast::ExprKind::Parameter>()) return "$" + x->name;
    if (const auto* x = kind.get_if<ast::ExprKind::BinaryOp>()) {
        std::string text = expr_text(*x->left) + " " + std::string(kOpSymbols[static_cast<std::size_t>(x->op)]) + " " +
                           expr_text(*x->right);
        // AND goes without parentheses so that long conjunctions read flat. As a result (a AND b)
        // AND c and a AND (b AND c) print alike, and the text cannot tell how a chain is nested.
        return x->op == ast::BinOp::And ? text : "(" + text + ")";
    }
    if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
        std::vector<std::string> args;
        for (const ast::Expr& arg : x->args) args.push_back(expr_text(arg));
        return x->name + "(" + (x->distinct ? "DISTINCT " : "") + fmt::format("{}", fmt::join(args, ", ")) + ")";
    }
    if (kind.is<ast::ExprKind::Star>()) return "*";
    if (const auto* x = kind.get_if<ast::ExprKind::Not>()) return "NOT " + expr_text(*x->operand);
    if (const auto* x = kind.get_if<ast::ExprKind::IsNull>()) return expr_text(*x->operand) + " IS NULL";
    if (const auto* x = kind.get_if<ast::ExprKind::IsNotNull>()) return expr_text(*x->operand) + " IS NOT NULL";
    // The parentheses keep a key access on an expression, (m).name, distinct from the Property
    // form m.name.
    if (const auto* x = kind.get_if<ast::ExprKind::DotAccess>()) return "(" + expr_text(*x->expr) + ")." + x->key;
    if (const auto* x = kind.get_if<ast::ExprKind::Index>()) {
        return expr_text(*x->expr) + "[" + expr_text(*x->index) + "]";
    }
    if (const auto* x = kind.get_if<ast::ExprKind::List>()) {
        std::vector<std::string> items;
        for (const ast::Expr& item : x->items) items.push_back(expr_text(item));
        return "[" + fmt::format("{}", fmt::join(items, ", ")) + "]";
    }
    if (const auto* x = kind.get_if<ast::ExprKind::PatternPredicate>()) return pattern_text(x->pattern);
    return ast::debug_string(expr);
}

// Visits each operator before its inputs, using an explicit stack so that a tall plan does not
// deepen the call stack. The stack holds bare pointers into the plan, which must stay unchanged
// during the walk. The callback should return text without a newline, or the one line per operator
// layout is lost.
std::string indented_plan_text(const ir::LogicalOp& plan, std::string (*line)(const ir::LogicalOp&)) {
    std::vector<std::string> lines;
    std::vector<std::pair<const ir::LogicalOp*, std::size_t>> pending{{&plan, 0}};
    while (!pending.empty()) {
        // Copies the pair before the pop; a reference would dangle once the entry is removed.
        auto [op, depth] = pending.back();
        pending.pop_back();
        lines.push_back(std::string(depth * 2, ' ') + line(*op));
        std::vector<const ir::LogicalOp*> inputs = op->inputs();
        // Pushed in reverse because the last one pushed is popped first: for inputs a and b, b
        // goes in before a, so a and its whole subtree are printed ahead of b.
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.emplace_back(*input, depth + 1);
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string plan_text(const ir::LogicalOp& plan) { return indented_plan_text(plan, op_line); }

// Copies the text through while replacing each generated number by the rank of its name. For
// example "_anon_12 _anon_rel_13 _anon_12" becomes "_anon_#1 _anon_rel_#2 _anon_#1": both kinds
// share one sequence, and a repeated name gets its earlier rank again.
std::string numbered_anonymous(std::string_view text) {
    constexpr std::string_view kPrefix = "_anon_";
    constexpr std::string_view kRel = "rel_";
    std::vector<std::string> seen;
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(kPrefix, at);
        if (found == std::string_view::npos) break;
        std::size_t end = found + kPrefix.size();
        // Steps over the relationship marker so that the digits are looked for after it and the
        // marker stays in the output.
        if (text.substr(end).starts_with(kRel)) end += kRel.size();
        const std::size_t digits = end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
        out.append(text.substr(at, digits - at));
        // A prefix with no number after it is not a generated name and stays as written; moving
        // past it keeps the loop advancing.
        if (end == digits) {
            at = digits;
            continue;
        }
        // The whole name is the key, not just its number, so _anon_5 and _anon_rel_5 count as two
        // names.
        const std::string name(text.substr(found, end - found));
        auto place = std::find(seen.begin(), seen.end(), name);
        // The iterator is taken from insert because growing the vector may invalidate the old one.
        if (place == seen.end()) place = seen.insert(seen.end(), name);
        out += "#" + std::to_string(place - seen.begin() + 1);
        at = end;
    }
    // Adds what follows the last match, which is the whole text when there was none.
    out.append(text.substr(at));
    return out;
}

ast::MatchStatement parse_match(std::string_view query) {
    Result<ast::Statement> parsed = parser::parse(query);
    if (!parsed.ok()) throw std::runtime_error("parse failed: " + parsed.error().message());
    // Points into the parsed result, which is local, so the statement has to be moved out before
    // returning.
    auto* match = parsed.value().get_if<ast::MatchStatement>();
    if (match == nullptr) throw std::runtime_error("not a MATCH statement: " + std::string(query));
    return std::move(*match);
}

std::vector<ast::Pattern> parse_patterns(std::string_view patterns) {
    // Only the patterns survive from the temporary statement; a WHERE written in the text would be
    // parsed and then dropped.
    return std::move(parse_match("MATCH " + std::string(patterns) + " RETURN 1").patterns);
}

void PlannerTest::add_nodes(const std::vector<std::string>& labels, int count) {
    // Nodes get labels but no properties. The full quillmere::testing name is needed because a
    // plain testing here means this file's own namespace. A count of zero or less adds nothing.
    for (int i = 0; i < count; ++i) quillmere::testing::take(storage::node::create_node(conn(), labels, {}));
}

void add_index(db::Database& db, const std::string& label, const std::vector<std::string>& properties) {
    quillmere::testing::must(db.begin_write());
    // Exactly one property takes the single index call, so front() is never reached on an empty
    // list; an empty list goes to the composite call.
    if (properties.size() == 1) {
        quillmere::testing::must(db.create_index(label, properties.front()));
    } else {
        quillmere::testing::must(db.create_composite_index(label, properties));
    }
    quillmere::testing::must(db.commit());
}

void PlannerTest::add_index(const std::string& label, const std::vector<std::string>& properties) {
    // Must be qualified: inside the class the unqualified name finds the two-argument member,
    // which hides the free function.
    testing::add_index(db_, label, properties);
}

}  // namespace quillmere::cypher::planner::testing
