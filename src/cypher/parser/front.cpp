// Size limit, pre-scans and the grammar run of the parse driver.
#include "cypher/parser/front.h"

#include <fmt/format.h>

#include "cypher/parser/depth_guard.h"
#include "cypher/parser/syntax_error.h"

namespace quillmere::cypher::parser {
namespace {

types::GraphError unclosed_literal(std::string_view text, std::size_t quote_at) {
    char quote = text[quote_at];
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t pos = 0; pos < quote_at; ++pos) {
        if (text[pos] == '\n') {
            ++line;
            line_start = pos + 1;
        }
    }
    types::QueryError error;
    error.kind = types::QueryErrorKind::SyntaxError;
    error.code = types::QueryErrorCode::UnexpectedSyntax;
    error.phase = types::QueryPhase::Parse;
    error.message = fmt::format("unclosed {}-quoted string literal \u2014 expected `{}` before end of input",
                                quote == '\'' ? "single" : "double", quote);
    error.hint = fmt::format("add a closing `{}` to terminate the string", quote);
    // Only the opening quote is marked, as there is no closing one. The casts lose nothing, since
    // check_query_text calls this after its 1048576-byte limit.
    error.span = Span{quote_at, quote_at + 1, static_cast<std::uint32_t>(line),
                      static_cast<std::uint32_t>(quote_at - line_start + 1)};
    return types::GraphError::query_error(std::move(error));
}

}  // namespace

OpaqueRun opaque_run_at(std::string_view text, std::size_t at) {
    using Kind = OpaqueRun::Kind;
    const char c = text[at];
    const std::size_t size = text.size();
    if (c == '\'' || c == '"') {
        // In `'a\'b'` the scan visits 1, 2, 4 and 5: the backslash at 2 skips the quote at 3, and
        // the run ends at 6.
        std::size_t scan = at + 1;
        while (scan < size && text[scan] != c) scan += text[scan] == '\\' ? 2 : 1;
        // A backslash as the last byte takes the scan to size + 1, hence `>=` and not `==`; the
        // end reported is still size.
        if (scan >= size) return {Kind::UnclosedString, size};
        return {Kind::String, scan + 1};
    }
    if (c == '`') {
        const std::size_t close = text.find('`', at + 1);
        if (close == std::string_view::npos) return {Kind::LoneBackQuote, at + 1};
        return {Kind::Name, close + 1};
    }
    if (c == '/' && at + 1 < size && text[at + 1] == '/') {
        const std::size_t line_end = text.find('\n', at + 2);
        return {Kind::Comment, line_end == std::string_view::npos ? size : line_end};
    }
    // The end equals the start here, so a caller that jumped to it would never advance;
    // check_query_text steps one byte itself.
    return {Kind::None, at};
}

Status check_query_text(std::string_view text) {
    if (text.size() > kMaxQueryBytes) {
        return types::GraphError::limit_exceeded_bytes("Cypher query", text.size(), kMaxQueryBytes,
                                                       "split the query into smaller statements");
    }
    // One pass does both scans; an unclosed literal anywhere wins over deep brackets, as if the quote scan ran
    // first. A back-quote without a partner encloses no name: it is an ordinary byte, and the literals and
    // brackets after it are still checked.
    std::size_t depth = 0;
    bool too_deep = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const OpaqueRun run = opaque_run_at(text, pos);
        if (run.kind == OpaqueRun::Kind::UnclosedString) return unclosed_literal(text, pos);
        if (run.kind != OpaqueRun::Kind::None) {
            pos = run.end;
            continue;
        }
        const char c = text[pos];
        // The three kinds share one depth and are not paired by kind, so `(]` returns to 0 and the
        // mismatch is left to the grammar. A stray closer at depth 0 is ignored, since the
        // unsigned count would wrap.
        if (c == '(' || c == '[' || c == '{') {
            if (++depth > kMaxBracketNesting) too_deep = true;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++pos;
    }
    if (too_deep) {
        // The error says 257 of 256 however deep the text goes, because the flag keeps no maximum.
        return types::GraphError::limit_exceeded("bracket nesting depth", kMaxBracketNesting + 1, kMaxBracketNesting,
                                                 kNestingHint);
    }
    return ok_status();
}

Result<ParseSuccess> parse_tree(std::string_view text) {
    QM_TRY(check_query_text(text));
    GrammarOutcome outcome = parse_grammar(text);
    if (auto* failure = std::get_if<SyntaxFailure>(&outcome)) return resolve::syntax_error(text, *failure);
    if (auto* too_deep = std::get_if<NestingTooDeep>(&outcome)) {
        return types::GraphError::limit_exceeded("expression nesting depth", too_deep->depth, too_deep->limit,
                                                 kNestingHint);
    }
    return std::get<ParseSuccess>(std::move(outcome));
}

}  // namespace quillmere::cypher::parser
