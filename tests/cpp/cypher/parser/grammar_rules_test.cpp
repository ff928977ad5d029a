// The rule identifiers: their order, name texts and kinds, and the grammar text they are compiled from.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include <fmt/format.h>

#include "cypher/parser/grammar.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser {
namespace {

// Spot checks pin chosen positions and names; the loop below then covers each value from 0 to
// kRuleCount - 1, so a rule added in the middle shifts the later positions and fails here.
TEST(GrammarRules, IdentifiersHaveFixedPositionsAndNames) {
    struct Case {
        Rule rule;
        int position;
        std::string_view name;
    };
    const Case cases[] = {
        {Rule::EOI, 0, "EOI"},
        {Rule::WHITESPACE, 1, "WHITESPACE"},
        {Rule::COMMENT, 2, "COMMENT"},
        {Rule::statement, 3, "statement"},
        {Rule::multi_clause_non_write_or_call, 10, "multi_clause_non_write_or_call"},
        {Rule::alias, 90, "alias"},
        {Rule::expr, 131, "expr"},
        {Rule::string_inner_dq, 192, "string_inner_dq"},
        {Rule::bool_literal, 193, "bool_literal"},
        {Rule::null_literal, 194, "null_literal"},
        {Rule::integer, 195, "integer"},
    };
    // 196 rules fit in one byte, which holds values up to 255.
    static_assert(sizeof(Rule) == 1);
    EXPECT_EQ(kRuleCount, 196U);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.rule), c.position);
        EXPECT_EQ(rule_name(c.rule), c.name);
        EXPECT_EQ(fmt::format("{}", c.rule), c.name);
    }
    std::set<std::string_view> names;
    for (std::size_t k = 0; k < kRuleCount; ++k) {
        auto rule = static_cast<Rule>(k);
        names.insert(rule_name(rule));
        // Name lookup has to undo rule_name for each rule, which could not hold if two rules
        // shared a name.
        EXPECT_EQ(rule_from_name(rule_name(rule)), rule);
    }
    EXPECT_EQ(names.size(), kRuleCount);
    // Lookup needs the whole name: atom_primary and atom_expr exist, but no rule is called just
    // atom.
    EXPECT_EQ(rule_from_name("atom"), std::nullopt);
}

TEST(GrammarRules, KindsOfEveryRule) {
    // Indexed by the numeric value of the kind, so the four kinds must have the values 0 to 3. The
    // expected counts add up to the rule count: 161 + 7 + 25 + 3 = 196.
    std::array<int, 4> counts{};
    std::set<std::string_view> silent, compound;
    for (std::size_t k = 0; k < kRuleCount; ++k) {
        auto rule = static_cast<Rule>(k);
        peg::RuleKind kind = rule_kind(rule);
        ++counts[static_cast<std::size_t>(kind)];
        if (kind == peg::RuleKind::Silent) silent.insert(rule_name(rule));
        if (kind == peg::RuleKind::CompoundAtomic) compound.insert(rule_name(rule));
    }
    EXPECT_EQ(counts[static_cast<std::size_t>(peg::RuleKind::Normal)], 161);
    EXPECT_EQ(counts[static_cast<std::size_t>(peg::RuleKind::Silent)], 7);
    EXPECT_EQ(counts[static_cast<std::size_t>(peg::RuleKind::Atomic)], 25);
    EXPECT_EQ(counts[static_cast<std::size_t>(peg::RuleKind::CompoundAtomic)], 3);
    EXPECT_EQ(silent, (std::set<std::string_view>{"WHITESPACE", "COMMENT", "multi_clause_non_write",
                                                  "multi_clause_non_write_or_call", "multi_clause_any", "atom_primary",
                                                  "function_name_word"}));
    EXPECT_EQ(compound, (std::set<std::string_view>{"string_literal", "single_quoted_string", "double_quoted_string"}));
    for (Rule atomic : {Rule::ident, Rule::procedure_name, Rule::not_op, Rule::map_key, Rule::integer}) {
        EXPECT_EQ(rule_kind(atomic), peg::RuleKind::Atomic) << rule_name(atomic);
    }
}

TEST(GrammarRules, TextHoldsOneLinePerRule) {
    const peg::Program& program = grammar_program();
    // An ASSERT, because the loop below indexes program.rules by rule value and needs a slot for
    // each one.
    ASSERT_EQ(program.rules.size(), kRuleCount);
    int lines = 0;
    std::string_view text = grammar_text();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        // A last line without a line break ends at the text's end; at then becomes size + 1, which
        // ends the loop.
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        if (line.empty() || line.starts_with('#')) continue;
        ++lines;
        // The name is what stands before the first blank: "return_item (normal): expr ~ alias?"
        // gives return_item.
        std::optional<Rule> rule = rule_from_name(line.substr(0, line.find(' ')));
        ASSERT_TRUE(rule.has_value()) << line;
        EXPECT_EQ(program.rules[static_cast<std::size_t>(*rule)].source, line);
    }
    EXPECT_EQ(lines, 196);
    EXPECT_EQ(program.rules[static_cast<std::size_t>(Rule::return_item)].source,
              "return_item (normal): expr ~ alias?");
}

TEST(GrammarRules, SilentStartRuleIsRefused) {
    // atom_primary is one of the Silent rules listed above. The refusal is an exception, not a
    // GrammarOutcome, so it can't be mistaken for text that fails to match.
    EXPECT_THROW((void)parse_rule(Rule::atom_primary, "1"), InternalError);
}

}  // namespace
}  // namespace quillmere::cypher::parser
