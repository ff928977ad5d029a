// The per-parse state every tree builder receives: the query text, the index that turns byte offsets into lines
// and columns, source spans of parse-tree nodes, and the hook through which the expression builder reaches the
// builders of the expression forms that hold patterns or whole statements (they live with the statement builder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"
#include "types/span.h"

namespace quillmere::cypher::parser {

struct LineCol {
    std::uint32_t line = 1;
    std::uint32_t col = 1;
    friend bool operator==(const LineCol&, const LineCol&) = default;
};

// The 1-based line and column of byte offsets into one text, counted in characters (a character is one UTF-8
// lead byte; a stray continuation byte counts with the character before it). A line feed ends a line; a CR LF
// pair is one line break, and an offset between its two bytes lies on the next line, column 1; a lone CR is an
// ordinary character. Building is one pass over the text; each lookup is a binary search plus at most 63 bytes
// of counting, so a node's position never costs a walk from the start of the text or of its line.
// The index views the text: keep the text alive and unchanged while the index is used.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text);

    // Precondition: offset <= text size (a breach throws InternalError).
    LineCol at(std::size_t offset) const;

  private:
    std::size_t chars_before(std::size_t offset) const;

    std::string_view text_;
    std::vector<std::uint32_t> line_starts_;   // 0, then the offset after every line feed
    std::vector<std::uint32_t> block_chars_;   // characters in text[0, i * kBlock)
};

// The state of one parse, handed by reference to every builder. Not copyable: builders share the one index.
// Thread rules: one parse, one thread; the context is used only on the thread that made it.
class BuildContext {
  public:
    // Builds an expression node of one of the rules quantifier_expr, list_comprehension, pattern_comprehension,
    // exists_subquery, exists_full_subquery and pattern_predicate (the forms that hold patterns or statements).
    // The statement builder provides it (statement::parse_pattern_expr); the driver installs it.
    using PatternExprBuilder = Result<ast::Expr> (*)(BuildContext& ctx, ParseNode node);

    // `text` is the whole query text the parse tree was made from; it must outlive the context.
    // Without `pattern_expr` the pattern-holding forms fail with "unexpected expr: {rule}", which suits
    // contexts that only build plain expressions.
    explicit BuildContext(std::string_view text, PatternExprBuilder pattern_expr = nullptr);
    BuildContext(const BuildContext&) = delete;
    BuildContext& operator=(const BuildContext&) = delete;

    std::string_view text() const { return text_; }
    const LineIndex& lines() const { return lines_; }

    // The node's span: its start and end offsets and the character line and column of its start.
    Span span_of(ParseNode node) const;

    // Hands a pattern-holding form to the installed builder (see PatternExprBuilder).
    Result<ast::Expr> build_pattern_expr(ParseNode node);

    // Tree-depth bookkeeping of the expression builder: parse_expr records the depth of every tree it returns,
    // so that the depth of a tree built through the pattern hook is known. Builders other than the expression
    // builder never call these.
    std::size_t exchange_inner_depth(std::size_t depth) {
        std::size_t old = inner_depth_;
        inner_depth_ = depth;
        return old;
    }
    void note_inner_depth(std::size_t depth) {
        if (depth > inner_depth_) inner_depth_ = depth;
    }

    // The expression levels open in this parse (DepthGuard's counter); 0 when the context is made.
    std::size_t& expr_depth() { return expr_depth_; }

  private:
    std::string_view text_;
    LineIndex lines_;
    PatternExprBuilder pattern_expr_;
    std::size_t inner_depth_ = 0;
    std::size_t expr_depth_ = 0;
};

// The span covering a and b. An all-zero span counts as absent: the other one is the result. Otherwise the
// smaller start, the larger end, and the line and column of whichever starts first (a's on a tie).
Span combine_spans(const Span& a, const Span& b);

}  // namespace quillmere::cypher::parser
