/*
 * Turns the result of parsing a text from a chosen grammar rule into strings that tests can
 * compare. render parses once and returns the full tree, the compact tree or, when the parse did
 * not succeed, the one-line summary. The compact tree comes from write, which walks down from the
 * root and asks is_ladder which nodes it may leave out.
 */
#include "grammar/grammar_support.h"

#include <vector>

#include <fmt/format.h>

#include "types/internal_error.h"

namespace quillmere::cypher::parser::testing {
namespace {

// Lists the rules whose nodes the compact form omits when they merely wrap a single child; with
// two or more children such a node is printed.
bool is_ladder(Rule rule) {
    switch (rule) {
        case Rule::xor_term:
        case Rule::bool_term:
        case Rule::bool_factor:
        case Rule::bool_primary:
        case Rule::cmp_or_value:
        case Rule::predicate_expr:
        case Rule::cmp_primary:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::exp_expr:
        case Rule::atom_expr: return true;
        default: return false;
    }
}

void write(ParseNode node, std::size_t depth, bool is_compact, std::string& out) {
    if (is_compact && is_ladder(node.rule()) && node.child_count() == 1) {
        // The child takes over the depth of the omitted node, so a chain of wrappers adds no
        // indentation.
        write(*node.children().begin(), depth, is_compact, out);
        return;
    }
    out.append(depth * 2, ' ');
    fmt::format_to(std::back_inserter(out), "{} {}..{}\n", node.rule(), node.start(), node.end());
    for (ParseNode child : node.children()) write(child, depth + 1, is_compact, out);
}

std::string render(Rule start, std::string_view text, bool memoize, bool is_compact) {
    GrammarOutcome outcome = parse_rule(start, text, ParseOptions{memoize, nullptr});
    const auto* success = std::get_if<ParseSuccess>(&outcome);
    if (success == nullptr) return outcome_summary(outcome);
    if (!is_compact) return dump_tree(success->tree);
    std::string out;
    write(success->root(), 0, true, out);
    return out;
}

}  // namespace

std::string full_dump(Rule start, std::string_view text, bool memoize) { return render(start, text, memoize, false); }

std::string compact_dump(Rule start, std::string_view text) { return render(start, text, true, true); }

std::string outcome_summary(const GrammarOutcome& outcome) {
    if (const auto* success = std::get_if<ParseSuccess>(&outcome)) return fmt::format("ok {}", success->end);
    if (const auto* deep = std::get_if<NestingTooDeep>(&outcome))
        return fmt::format("too deep {} {}/{}", deep->offset, deep->depth, deep->limit);
    // Success and excessive nesting are ruled out above. The text has the form "fail 4 [a, b]
    // unexpected [c]", without the last part when nothing is listed as unexpected.
    const auto& failure = std::get<SyntaxFailure>(outcome);
    std::string text = fmt::format("fail {} [{}]", failure.offset, fmt::join(failure.expected, ", "));
    if (!failure.unexpected.empty()) text += fmt::format(" unexpected [{}]", fmt::join(failure.unexpected, ", "));
    return text;
}

std::string outcome_summary(Rule start, std::string_view text, bool memoize) {
    return outcome_summary(parse_rule(start, text, ParseOptions{memoize, nullptr}));
}

}  // namespace quillmere::cypher::parser::testing
