/*
 * Builds statements from query text by several routes and renders trees and errors as strings that
 * tests can compare. One route is the ordinary parse driver. The others pass through a textual
 * dump: a grammar rule is run and its tree dumped, then the dump is read back into a tree whose
 * top node goes to the statement builder. Because the dump is plain text in between, it can be
 * edited before the tree is rebuilt.
 */
#include "cypher/parser/builder_support.h"

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/parse_tree_support.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/statement.h"

namespace quillmere::cypher::parser::testing {

// Makes one pass with a stack that pairs each closing brace with its opener. `Expr { kind:
// Var("x"), span: Span { start: 0 } }` loses the prefix, then the span, then the last brace,
// leaving `Var("x")`.
std::string compact(std::string_view text) {
    static constexpr std::string_view kExpr = "Expr { kind: ";
    static constexpr std::string_view kSpan = ", span: Span { ";
    std::string out;
    // For every open brace: whether it opened an Expr whose wrapper is dropped.
    std::vector<bool> dropped;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {  // copy a quoted text whole, escapes included
            // Braces or wrapper text inside a string must not touch the stack. A backslash skips
            // two characters, so an escaped quote doesn't end the string.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            out.append(text.substr(i, j + 1 - i));
            i = j + 1;
        } else if (text.substr(i).starts_with(kExpr)) {
            dropped.push_back(true);
            i += kExpr.size();
        } else if (text.substr(i).starts_with(kSpan)) {
            // The span's opening brace was never pushed, so its closing brace is skipped here to
            // keep the stack balanced.
            i = text.find('}', i) + 1;  // the span's own closing brace
        } else if (c == '{') {
            dropped.push_back(false);
            out += c;
            ++i;
        } else if (c == '}' && !dropped.empty()) {
            bool was_expr = dropped.back();
            dropped.pop_back();
            if (was_expr) {
                // The space before the wrapper's closing brace has already been copied, so it is
                // taken back.
                if (out.ends_with(' ')) out.pop_back();
            } else {
                out += c;
            }
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

Result<ast::Statement> build(std::string_view query) { return parse(query); }

std::string dump_of(Rule start, std::string_view query) {
    GrammarOutcome outcome = parse_rule(start, query);
    auto* success = std::get_if<ParseSuccess>(&outcome);
    // A non-fatal expectation, since gtest's fatal ones need a void function; callers recognise a
    // refusal by the empty string.
    EXPECT_NE(success, nullptr) << "the grammar refuses " << query;
    if (success == nullptr) return {};
    return dump_tree(success->tree);
}

Result<ast::Statement> build_dump(std::string_view query, std::string_view dump) {
    // The node points into this local tree, which therefore has to live until the statement is
    // built.
    ParseTree tree = test_support::tree_from_dump(query, dump);
    BuildContext ctx(query, &statement::parse_pattern_expr);
    return statement::parse_single_stmt(ctx, ParseNode(&tree, 0));
}

Result<ast::Statement> build_rule(Rule start, std::string_view query) {
    std::string dump = dump_of(start, query);
    if (dump.empty()) return types::GraphError::syntax("the grammar refuses the text");
    return build_dump(query, dump);
}

Result<ast::Statement> build_renamed(Rule start, std::string_view query, int depth, std::string_view from,
                                     std::string_view to) {
    std::string dump = dump_of(start, query);
    if (dump.empty()) return types::GraphError::syntax("the grammar refuses the text");
    std::string edited;
    std::size_t line_start = 0;
    while (line_start < dump.size()) {
        std::size_t line_end = dump.find('\n', line_start);
        std::string line = dump.substr(line_start, line_end - line_start);
        std::size_t name_at = line.find_first_not_of(' ');
        std::size_t name_end = line.find(' ', name_at);
        // The dump indents two spaces per level, so a node at depth 1 has its name at column 2.
        bool at_depth = name_at == static_cast<std::size_t>(2 * depth);
        // Compares the whole name, not a prefix, and renames every match at this depth.
        if (at_depth && line.substr(name_at, name_end - name_at) == from) {
            line.replace(name_at, name_end - name_at, to);
        }
        edited += line + "\n";
        line_start = line_end + 1;
    }
    return build_dump(query, edited);
}

std::string describe(const types::GraphError& error) {
    if (const types::QueryError* query = error.query_error()) {
        return fmt::format("{}/{}/{}: {}", types::name_of(query->kind), types::name_of(query->code),
                           types::name_of(query->phase), query->message);
    }
    return error.message();
}

}  // namespace quillmere::cypher::parser::testing
