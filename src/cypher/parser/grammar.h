// The query grammar: the rule identifiers with their name texts, the rules themselves (kept as text in the rule
// notation and compiled once into the PEG runtime's program), and the entry that runs them over a query text.
// The parse driver words syntax errors from a SyntaxFailure; the tree builder walks ParseNodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/peg/matcher.h"
#include "cypher/parser/peg/program.h"
#include "cypher/parser/peg/tree.h"

namespace quillmere::cypher::parser {

// Every rule of the grammar, silent ones included, in the grammar's fixed order; error lists sort by it.
enum class Rule : std::uint8_t {
    // 0–9
    EOI, WHITESPACE, COMMENT, statement, union_stmt, union_op, single_stmt, explain_stmt, multi_clause_stmt,
    multi_clause_non_write,
    // 10–19
    multi_clause_non_write_or_call, multi_clause_any, multi_match_clause, multi_create_clause, multi_merge_clause,
    multi_unwind_clause, multi_call_clause, multi_set_clause, multi_remove_clause, multi_delete_clause,
    // 20–29
    delete_expr_list, return_stmt, call_stmt, procedure_name, create_index_stmt, drop_index_stmt, yield_clause,
    yield_star, yield_items, yield_item,
    // 30–39
    with_stmt, match_stmt, match_part, with_clause, optional_match_clause, unwind_stmt, unwind_create,
    unwind_return, unwind_clause, create_stmt,
    // 40–49
    create_pattern_list, create_pattern, match_create_stmt, match_merge_stmt, delete_stmt, detach_keyword, set_stmt,
    assignment_list, set_item, set_label,
    // 50–59
    set_map_merge, set_map, assignment, expr_property_access, property_assignment_list, remove_stmt,
    remove_item_list, remove_item, remove_property, remove_label,
    // 60–69
    merge_stmt, on_create_clause, on_match_clause, pattern_list, pattern_item, path_pattern, shortest_path_fn,
    all_shortest_paths_fn, pattern, node_pattern,
    // 70–79
    label_spec, rel_pattern, rel_both, rel_right, rel_left, rel_undirected, rel_right_bare, rel_left_bare,
    rel_both_bare, rel_undirected_bare,
    // 80–89
    rel_detail, rel_type_spec, var_length, int_range, fixed_length, where_clause, return_clause, distinct_keyword,
    return_items, return_item,
    // 90–99
    alias, order_by_clause, sort_items, sort_item, sort_direction, skip_clause, limit_clause, bool_expr, xor_term,
    bool_term,
    // 100–109
    bool_factor, bool_primary, cmp_or_value, comp_suffix, predicate_expr, cmp_primary, pattern_predicate,
    is_not_null_suffix, is_null_suffix, in_suffix,
    // 110–119
    string_pred_suffix, string_pred_op, is_kw, in_kw, null_kw, not_kw, exists_subquery, exists_full_subquery,
    case_expr, case_operand,
    // 120–129
    case_when_clause, case_else_clause, or_op, xor_op, and_op, not_op, comp_op, starts_with_op, ends_with_op,
    contains_op,
    // 130–139
    regex_match_op, expr, in_expr, add_expr, mul_expr, exp_expr, exp_op, add_op, mul_op, atom_expr,
    // 140–149
    dot_access, atom_primary, unary_minus_expr, has_label_expr, dotted_function_call, dotted_function_name,
    quantifier_expr, quantifier_name, subscript, subscript_inner,
    // 150–159
    slice_full, slice_from, slice_to, parameter, param_name, pattern_comprehension, list_comprehension,
    list_comp_where, list_comp_map, list_literal,
    // 160–169
    map_literal, map_pair, map_key, property_access, variable, star, function_call, unknown_function_call,
    function_name, function_args,
    // 170–179
    expr_list, property_map, property_pair, property_key, ident_list, ident, fn_name_as_ident, function_name_word,
    plain_ident, backtick_ident,
    // 180–189
    symbolic_name, keyword, literal, integer_literal, hex_integer, octal_integer, float_literal, exponent,
    string_literal, single_quoted_string,
    // 190–195
    double_quoted_string, string_inner_sq, string_inner_dq, bool_literal, null_literal, integer
};
inline constexpr std::size_t kRuleCount = 196;

// The rule's name as the grammar writes it ("multi_clause_non_write_or_call", "EOI").
std::string_view rule_name(Rule rule);
std::optional<Rule> rule_from_name(std::string_view name);
peg::RuleKind rule_kind(Rule rule);

// A parse tree over a query text, and a handle on one of its nodes. A ParseNode points at its ParseTree: keep the
// tree where it is (and the query text alive) while nodes are read.
using ParseTree = peg::Tree;
using ParseNode = peg::NodeRef<Rule>;

// The child at `index` (0 for the first) of a node the grammar always gives that many children; a missing
// child is a broken invariant (InternalError "{rule} has no child {index}").
ParseNode nth_child(ParseNode node, std::size_t index);

// The start rule matched the text up to `end` (the whole text for `statement`, which ends with EOI).
struct ParseSuccess {
    ParseTree tree;
    std::uint32_t end = 0;
    // The start rule's node. Valid while this object stays in place.
    ParseNode root() const { return ParseNode(&tree, 0); }
};

// The start rule failed. `offset` is the farthest byte offset at which a recorded rule call started and failed
// (always a character boundary); `expected` and `unexpected` are the rules recorded there, sorted in Rule order
// without repeats. No silent rule and no rule tried inside an atomic rule is ever among them.
struct SyntaxFailure {
    std::uint32_t offset = 0;
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
};

// Expressions nest deeper than the grammar follows: more than kMaxExpressionNesting calls of `expr` and
// `unary_minus_expr` were open at once. `offset` is where the call that went one past the limit started;
// `depth` is kMaxExpressionNesting + 1 and `limit` kMaxExpressionNesting.
struct NestingTooDeep {
    std::uint32_t offset = 0;
    std::uint32_t depth = 0;
    std::uint32_t limit = 0;
};
inline constexpr std::uint32_t kMaxExpressionNesting = 1024;

using GrammarOutcome = std::variant<ParseSuccess, SyntaxFailure, NestingTooDeep>;

struct ParseOptions {
    // Keep results of `expr` calls per offset (the normal way). Off only to check that it changes nothing.
    bool memoize = true;
    // When set, filled with the run's rule-call counters.
    peg::MatchStats* stats = nullptr;
    // Settle calls that the next byte rules out without running their bodies (the normal way). Off only to check
    // that it changes nothing.
    bool use_first_guards = true;
};

// Runs the grammar from `start` at offset 0 of `text` in skipping mode. `start` must be a rule that makes a node
// (not silent); a silent start is a programming error (InternalError). Texts of 4 GiB and more are refused the
// same way; the parse driver bounds the size long before. Nothing but the result outlives the call.
GrammarOutcome parse_rule(Rule start, std::string_view text, const ParseOptions& options = {});

// The grammar run from `statement` over the whole text.
inline GrammarOutcome parse_grammar(std::string_view text) { return parse_rule(Rule::statement, text); }

// The rules as written, one per line, and the program compiled from them on first use (thread-safe).
std::string_view grammar_text();
const peg::Program& grammar_program();

// One line per node, "rule start..end", indented two spaces per level.
std::string dump_tree(const ParseTree& tree);

}  // namespace quillmere::cypher::parser

template <>
struct fmt::formatter<quillmere::cypher::parser::Rule> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(quillmere::cypher::parser::Rule rule, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(quillmere::cypher::parser::rule_name(rule), ctx);
    }
};
