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

// Every rule of the grammar, silent ones included, in the grammar's fixed order; error lists sort by it. The one
// list gives the enumerators and their name texts (rule_name).
#define QM_GRAMMAR_RULES(X)                                                                                           \
    X(EOI) X(WHITESPACE) X(COMMENT) X(statement) X(union_stmt) X(union_op) X(single_stmt) X(explain_stmt)             \
    X(multi_clause_stmt) X(multi_clause_non_write) X(multi_clause_non_write_or_call) X(multi_clause_any)              \
    X(multi_match_clause) X(multi_create_clause) X(multi_merge_clause) X(multi_unwind_clause) X(multi_call_clause)    \
    X(multi_set_clause) X(multi_remove_clause) X(multi_delete_clause) X(delete_expr_list) X(return_stmt)              \
    X(call_stmt) X(procedure_name) X(create_index_stmt) X(drop_index_stmt) X(yield_clause) X(yield_star)              \
    X(yield_items) X(yield_item) X(with_stmt) X(match_stmt) X(match_part) X(with_clause) X(optional_match_clause)     \
    X(unwind_stmt) X(unwind_create) X(unwind_return) X(unwind_clause) X(create_stmt) X(create_pattern_list)           \
    X(create_pattern) X(match_create_stmt) X(match_merge_stmt) X(delete_stmt) X(detach_keyword) X(set_stmt)           \
    X(assignment_list) X(set_item) X(set_label) X(set_map_merge) X(set_map) X(assignment) X(expr_property_access)     \
    X(property_assignment_list) X(remove_stmt) X(remove_item_list) X(remove_item) X(remove_property) X(remove_label)  \
    X(merge_stmt) X(on_create_clause) X(on_match_clause) X(pattern_list) X(pattern_item) X(path_pattern)              \
    X(shortest_path_fn) X(all_shortest_paths_fn) X(pattern) X(node_pattern) X(label_spec) X(rel_pattern) X(rel_both)  \
    X(rel_right) X(rel_left) X(rel_undirected) X(rel_right_bare) X(rel_left_bare) X(rel_both_bare)                    \
    X(rel_undirected_bare) X(rel_detail) X(rel_type_spec) X(var_length) X(int_range) X(fixed_length) X(where_clause)  \
    X(return_clause) X(distinct_keyword) X(return_items) X(return_item) X(alias) X(order_by_clause) X(sort_items)     \
    X(sort_item) X(sort_direction) X(skip_clause) X(limit_clause) X(bool_expr) X(xor_term) X(bool_term)               \
    X(bool_factor) X(bool_primary) X(cmp_or_value) X(comp_suffix) X(predicate_expr) X(cmp_primary)                    \
    X(pattern_predicate) X(is_not_null_suffix) X(is_null_suffix) X(in_suffix) X(string_pred_suffix)                   \
    X(string_pred_op) X(is_kw) X(in_kw) X(null_kw) X(not_kw) X(exists_subquery) X(exists_full_subquery) X(case_expr)  \
    X(case_operand) X(case_when_clause) X(case_else_clause) X(or_op) X(xor_op) X(and_op) X(not_op) X(comp_op)         \
    X(starts_with_op) X(ends_with_op) X(contains_op) X(regex_match_op) X(expr) X(in_expr) X(add_expr) X(mul_expr)     \
    X(exp_expr) X(exp_op) X(add_op) X(mul_op) X(atom_expr) X(dot_access) X(atom_primary) X(unary_minus_expr)          \
    X(has_label_expr) X(dotted_function_call) X(dotted_function_name) X(quantifier_expr) X(quantifier_name)           \
    X(subscript) X(subscript_inner) X(slice_full) X(slice_from) X(slice_to) X(parameter) X(param_name)                \
    X(pattern_comprehension) X(list_comprehension) X(list_comp_where) X(list_comp_map) X(list_literal)                \
    X(map_literal) X(map_pair) X(map_key) X(property_access) X(variable) X(star) X(function_call)                     \
    X(unknown_function_call) X(function_name) X(function_args) X(expr_list) X(property_map) X(property_pair)          \
    X(property_key) X(ident_list) X(ident) X(fn_name_as_ident) X(function_name_word) X(plain_ident)                   \
    X(backtick_ident) X(symbolic_name) X(keyword) X(literal) X(integer_literal) X(hex_integer) X(octal_integer)       \
    X(float_literal) X(exponent) X(string_literal) X(single_quoted_string) X(double_quoted_string)                    \
    X(string_inner_sq) X(string_inner_dq) X(bool_literal) X(null_literal) X(integer)

#define QM_RULE_ENUMERATOR(name) name,
enum class Rule : std::uint8_t { QM_GRAMMAR_RULES(QM_RULE_ENUMERATOR) };
#undef QM_RULE_ENUMERATOR
#define QM_RULE_ONE(name) +1
inline constexpr std::size_t kRuleCount = 0 QM_GRAMMAR_RULES(QM_RULE_ONE);
#undef QM_RULE_ONE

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
