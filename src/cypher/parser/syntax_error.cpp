// Rule descriptions, the failure sentence and the six-line syntax-error block.
#include "cypher/parser/syntax_error.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/build_context.h"

namespace quillmere::cypher::parser::resolve {
namespace {

// Turns a grammar failure into the error handed back for a query. syntax_error passes the
// failure's rule lists to humanize_syntax_error, which words them through the descriptions below,
// and render_syntax_error then sets that sentence under the failing line with a marker. The line
// and column numbers come from LineIndex while the shown text comes from a separate scan, so both
// must be given the same text and the same byte offset. No state is kept between calls.
std::string_view description_of(Rule rule) {
    switch (rule) {
        case Rule::EOI: return "end of query";
        case Rule::statement:
        case Rule::union_stmt:
        case Rule::single_stmt:
        case Rule::explain_stmt: return "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)";
        case Rule::union_op: return "UNION or UNION ALL";
        case Rule::multi_create_clause: return "a CREATE clause";
        case Rule::multi_merge_clause: return "a MERGE clause";
        case Rule::multi_unwind_clause:
        case Rule::unwind_clause: return "an UNWIND clause";
        case Rule::multi_call_clause: return "a CALL clause";
        case Rule::multi_set_clause: return "a SET clause";
        case Rule::multi_remove_clause: return "a REMOVE clause";
        case Rule::with_clause: return "a WITH clause";
        case Rule::optional_match_clause: return "an OPTIONAL MATCH clause";
        case Rule::detach_keyword: return "DETACH";
        case Rule::assignment_list:
        case Rule::assignment:
        case Rule::property_assignment_list: return "a property assignment like n.prop = value";
        case Rule::set_item:
        case Rule::set_label:
        case Rule::set_map_merge:
        case Rule::set_map: return "a SET item (property, label, or map)";
        case Rule::pattern_list:
        case Rule::pattern_item:
        case Rule::pattern: return "a graph pattern like (n:Label)";
        case Rule::path_pattern:
        case Rule::shortest_path_fn:
        case Rule::all_shortest_paths_fn: return "a path pattern like p = shortestPath((a)-[*]->(b))";
        case Rule::node_pattern: return "a node pattern like (n:Label {prop: value})";
        case Rule::label_spec: return "a label like :Person";
        case Rule::rel_pattern:
        case Rule::rel_right:
        case Rule::rel_left:
        case Rule::rel_undirected: return "a relationship pattern like -[:TYPE]->";
        case Rule::where_clause: return "a WHERE clause";
        case Rule::return_clause: return "a RETURN clause";
        case Rule::distinct_keyword: return "DISTINCT";
        case Rule::return_items:
        case Rule::return_item: return "a RETURN expression";
        case Rule::alias: return "an alias (AS name)";
        case Rule::order_by_clause: return "an ORDER BY clause";
        case Rule::skip_clause: return "a SKIP clause";
        case Rule::limit_clause: return "a LIMIT clause";
        case Rule::bool_expr:
        case Rule::xor_term:
        case Rule::bool_term:
        case Rule::bool_factor:
        case Rule::bool_primary: return "a condition";
        case Rule::exists_subquery: return "an EXISTS { } subquery";
        case Rule::exists_full_subquery: return "an EXISTS { MATCH ... } subquery";
        case Rule::case_expr: return "a CASE expression";
        case Rule::case_when_clause: return "a WHEN condition";
        case Rule::case_else_clause: return "an ELSE value";
        case Rule::comp_op: return "a comparison operator (=, <>, <, >)";
        case Rule::expr:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::atom_expr: return "an expression (property, literal, or function call)";
        case Rule::pattern_comprehension: return "a pattern comprehension like [(n)-->() | expr]";
        case Rule::list_comprehension: return "a list comprehension like [x IN list | expr]";
        case Rule::property_access: return "a property access like n.name";
        case Rule::function_call: return "a function call like count(*)";
        case Rule::property_map: return "a property map like {name: 'Alice'}";
        case Rule::ident: return "an identifier";
        case Rule::symbolic_name: return "a name (e.g. Person, alice, my_label)";
        case Rule::literal: return "a value (string, number, boolean, or null)";
        case Rule::integer_literal:
        case Rule::integer: return "an integer";
        case Rule::float_literal: return "a number";
        case Rule::string_literal: return "a string (e.g. 'hello')";
        // Because of this default, a rule added to the grammar without a case here still gets a
        // message, but under its bare rule_name text.
        default: return rule_name(rule);
    }
}

// Needs at least one rule, because an empty list would reach parts.end() - 1 and parts.back().
// humanize_syntax_error tests for emptiness before each call. Entries keep the order of the input.
std::string join_descriptions(const std::vector<Rule>& rules) {
    std::vector<std::string> parts;
    parts.reserve(rules.size());
    for (Rule rule : rules) parts.push_back(rule_description(rule));
    if (parts.size() == 1) return parts[0];
    if (parts.size() == 2) return fmt::format("{} or {}", parts[0], parts[1]);
    // Three or more entries: all but the last are joined by commas, so EOI, where_clause and
    // return_clause give "end of query, a WHERE clause, or a RETURN clause".
    std::string head = fmt::format("{}", fmt::join(parts.begin(), parts.end() - 1, ", "));
    return fmt::format("{}, or {}", head, parts.back());
}

// The line holding `offset`, shown as the block's third line.
std::string shown_line(std::string_view text, std::size_t offset) {
    std::size_t begin = 0;
    // At offset 0 the subtraction would wrap around and rfind would search the whole text.
    // Searching from offset - 1 keeps a failure on a line break with the line that the break ends:
    // in "ab\ncd", offset 2 gives begin 0, while offset 3 finds the break at 2 and gives begin 3.
    if (offset > 0) {
        std::size_t previous_break = text.rfind('\n', offset - 1);
        if (previous_break != std::string_view::npos) begin = previous_break + 1;
    }
    // The range takes in the closing line feed, so that the loop below can draw it when the
    // failure sits on it. The last line has none and ends at text.size().
    std::size_t end = text.find('\n', offset);
    end = end == std::string_view::npos ? text.size() : end + 1;
    // The size check comes first because a failure at the end of the query has offset ==
    // text.size(), where there is no character to read.
    bool at_break = offset < text.size() && (text[offset] == '\n' || text[offset] == '\r');
    std::string line;
    for (char c : text.substr(begin, end - begin)) {
        if (c == '\r' || c == '\n') {
            // Break characters are drawn as visible symbols when the failure is on one of them and
            // dropped otherwise, since a raw one would split the block. For "ab\r\n" at offset 2
            // both symbols follow "ab", and the caret lands under the first.
            if (at_break) line += c == '\r' ? "\u240D" : "\u240A";
        } else {
            line.push_back(c);
        }
    }
    return line;
}

// Blanks as wide as the first `count` characters of `line`, tabs kept, then the caret.
std::string marker(std::string_view line, std::size_t count) {
    std::string out;
    std::size_t pos = 0;
    // Stops at the end of the line even if count is larger, which puts the caret right after the
    // last character.
    for (std::size_t taken = 0; taken < count && pos < line.size(); ++taken) {
        // A tab is repeated as a tab so that the caret lines up at whatever width tabs are
        // displayed: "\tab" with count 2 gives a tab, one blank and the caret.
        out.push_back(line[pos] == '\t' ? '\t' : ' ');
        // Passes the lead byte, then the UTF-8 continuation bytes (10xxxxxx), so a two-byte
        // character such as é yields one blank and not two.
        ++pos;
        while (pos < line.size() && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80) ++pos;
    }
    out += "^---";
    return out;
}

}  // namespace

std::string rule_description(Rule rule) { return std::string(description_of(rule)); }

std::string humanize_syntax_error(const SyntaxFailure& failure) {
    bool has_unexpected = !failure.unexpected.empty();
    bool has_expected = !failure.expected.empty();
    // These flags also keep empty lists away from join_descriptions, which can't take them.
    if (has_unexpected && has_expected) {
        return fmt::format("unexpected {}; expected {}", join_descriptions(failure.unexpected),
                           join_descriptions(failure.expected));
    }
    if (has_unexpected) return fmt::format("unexpected {}", join_descriptions(failure.unexpected));
    if (has_expected) return fmt::format("expected {}", join_descriptions(failure.expected));
    return "unknown parsing error";
}

std::string render_syntax_error(std::string_view text, std::size_t offset, std::string_view sentence) {
    LineCol pos = LineIndex(text).at(offset);
    std::string line = shown_line(text, offset);
    std::string number = std::to_string(pos.line);
    std::string spacing(number.size(), ' ');
    // marker takes the number of characters before the failure, hence col - 1: column 1 puts the
    // caret directly under the first character.
    return fmt::format("{0}--> {1}:{2}\n{0} |\n{1} | {3}\n{0} | {4}\n{0} |\n{0} = {5}", spacing, number, pos.col, line,
                       marker(line, pos.col - 1), sentence);
}

types::GraphError syntax_error(std::string_view text, const SyntaxFailure& failure) {
    // The position is worked out here as well as in render_syntax_error, which returns only text,
    // because the span carries the line and column as numbers.
    LineCol pos = LineIndex(text).at(failure.offset);
    types::QueryError error;
    error.kind = types::QueryErrorKind::SyntaxError;
    error.code = types::QueryErrorCode::UnexpectedSyntax;
    error.phase = types::QueryPhase::Parse;
    error.message = render_syntax_error(text, failure.offset, humanize_syntax_error(failure));
    error.span = Span{failure.offset, failure.offset, pos.line, pos.col};
    return types::GraphError::query_error(std::move(error));
}

}  // namespace quillmere::cypher::parser::resolve
