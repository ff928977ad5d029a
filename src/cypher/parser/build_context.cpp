// Line index, spans and the pattern-form hook of the per-parse build context.
#include "cypher/parser/build_context.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "cypher/parser/messages.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser {
namespace {

// Spacing of the running character counts: one stored count per 64 bytes, so a lookup scans less
// than one block instead of the whole text.
constexpr std::size_t kBlock = 64;

bool is_lead_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
    // Offsets are stored as 32-bit values, and the largest one stored is the text size itself,
    // when the last byte is a line feed.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw InternalError("line index over a text of 4 GiB or more");
    }
    line_starts_.push_back(0);
    block_chars_.reserve(text.size() / kBlock + 1);
    std::uint32_t chars = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (pos % kBlock == 0) block_chars_.push_back(chars);
        char byte = text[pos];
        if (is_lead_byte(byte)) ++chars;
        if (byte == '\n') line_starts_.push_back(static_cast<std::uint32_t>(pos + 1));
    }
    // The loop only opens blocks at offsets below the size. When the size is a multiple of 64,
    // including 0, the offset at the very end belongs to a block the loop never reached, and
    // chars_before would read past the vector without this entry.
    if (text.size() % kBlock == 0) block_chars_.push_back(chars);
}

std::size_t LineIndex::chars_before(std::size_t offset) const {
    std::size_t block = offset / kBlock;
    std::size_t chars = block_chars_[block];
    for (std::size_t pos = block * kBlock; pos < offset; ++pos) {
        if (is_lead_byte(text_[pos])) ++chars;
    }
    return chars;
}

LineCol LineIndex::at(std::size_t offset) const {
    if (offset > text_.size()) throw InternalError(fmt::format("offset {} past the end of the text", offset));
    // Between the two bytes of a CR LF pair: the break has already happened.
    if (offset > 0 && offset < text_.size() && text_[offset - 1] == '\r' && text_[offset] == '\n') ++offset;
    auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), static_cast<std::uint32_t>(offset));
    std::size_t line_index = static_cast<std::size_t>(after - line_starts_.begin()) - 1;
    std::size_t line_start = line_starts_[line_index];
    std::size_t col = 1 + chars_before(offset) - chars_before(line_start);
    return LineCol{static_cast<std::uint32_t>(line_index + 1), static_cast<std::uint32_t>(col)};
}

BuildContext::BuildContext(std::string_view text, PatternExprBuilder pattern_expr)
    : text_(text), lines_(text), pattern_expr_(pattern_expr) {}

Span BuildContext::span_of(ParseNode node) const {
    LineCol pos = lines_.at(node.start());
    return Span{node.start(), node.end(), pos.line, pos.col};
}

Result<ast::Expr> BuildContext::build_pattern_expr(ParseNode node) {
    // A context without a hook reports an ordinary error result here, not an InternalError.
    if (pattern_expr_ == nullptr) return msg::unexpected_expr(node.rule());
    return pattern_expr_(*this, node);
}

Span combine_spans(const Span& a, const Span& b) {
    if (a.is_absent()) return b;
    if (b.is_absent()) return a;
    // Line and column are copied from the span that starts first, since there is no index here to
    // recompute them. Spans 10..14 and 4..20 give 4..20 with the position of the second.
    const Span& first = b.start < a.start ? b : a;
    return Span{std::min(a.start, b.start), std::max(a.end, b.end), first.line, first.col};
}

}  // namespace quillmere::cypher::parser
