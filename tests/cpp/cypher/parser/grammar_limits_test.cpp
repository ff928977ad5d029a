// Deep nesting, the expression nesting cap, linear cost on texts that re-parse operands, and the memo changing
// and the first-byte guards changing nothing: trees and failure records with and without them are the same.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

#include "common/deep_input_support.h"
#include "cypher/parser/grammar_support.h"

namespace quillmere::cypher::parser {
namespace {

using test_support::repeat;
using test_support::run_with_stack;

// Checks that the parser's cost and stack use stay bounded and that its speed-ups do not alter
// results. The helpers build texts of a chosen size or nesting and count rule calls through
// MatchStats, so cost is a count and not a time. Deep texts are parsed inside run_with_stack,
// which leaves only summaries to compare afterwards. Two further tests use the shared corpus: one
// edits it at random and compares runs with memo and guards switched off, the other checks which
// rules get called and which leave nodes.
std::string repeat_to(std::string_view prefix, std::string_view piece, std::size_t size) {
    // Only whole pieces are added, and the result stays within size unless the prefix alone is
    // longer. "RETURN " with "- " at 1048576 ends at 7 + 2 * 524284 = 1048575 bytes. The piece
    // must not be empty, or the loop could not end.
    std::string out(prefix);
    while (out.size() + piece.size() <= size) out += piece;
    return out;
}

// The outcome is dropped, so the cost of refused texts can be measured as well as that of accepted
// ones.
std::uint64_t total_calls(std::string_view query, bool memoize = true) {
    peg::MatchStats stats;
    (void)parse_rule(Rule::statement, query, ParseOptions{memoize, &stats});
    // std::accumulate adds in the type of its start value; a plain 0 would sum the 64-bit counters
    // in int.
    return std::accumulate(stats.calls.begin(), stats.calls.end(), std::uint64_t{0});
}

// A 256 KiB thread stack, far less than a recursive matcher would need.
constexpr std::size_t kSmallStack = 256 * 1024;

TEST(GrammarLimits, ExpressionNestingCap) {
    struct Case {
        std::string query;
        std::string want;
    };
    // After "too deep" come the offset where the run stopped, the frame reached and the limit.
    // Each "- " takes two bytes, so the 1024th minus lies at 7 + 2 * 1023 = 2053; "CASE WHEN "
    // takes ten, so the expression after 1024 of them starts at 7 + 10 * 1024 = 10247. With 3000
    // parentheses the result equals that of 1024, as the run ends at the cap.
    const Case cases[] = {
        {"RETURN " + repeat("- ", 1023) + "1", fmt::format("ok {}", 7 + 2 * 1023 + 1)},
        {"RETURN " + repeat("- ", 1024) + "1", "too deep 2053 1025/1024"},
        {"RETURN " + repeat("(", 1023) + "1" + repeat(")", 1023), "ok 2054"},
        // With 1024 expressions open, the call of unary_minus_expr that atom_primary tries before the
        // parenthesised form is the 1025th frame.
        {"RETURN " + repeat("(", 1024) + "1" + repeat(")", 1024), "too deep 1030 1025/1024"},
        {"RETURN " + repeat("(", 3000) + "1" + repeat(")", 3000), "too deep 1030 1025/1024"},
        {"RETURN " + repeat("(", 256) + "1" + repeat(")", 256), "ok 520"},
        {"RETURN " + repeat("CASE WHEN ", 2000) + "1", "too deep 10247 1025/1024"},
    };
    // The cap counts open frames, so a call answered from the memo must end the run where a parsed one would.
    std::vector<std::string> got(std::size(cases)), got_without_memo(std::size(cases));
    // The lambda only fills slots sized beforehand. The expectations run after it, so gtest's own
    // work takes nothing from the small stack.
    run_with_stack(kSmallStack, [&] {
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            got[k] = grammar_test::outcome_summary(Rule::statement, cases[k].query);
            got_without_memo[k] = grammar_test::outcome_summary(Rule::statement, cases[k].query, false);
        }
    });
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].query.substr(0, 40));
        EXPECT_EQ(got[k], cases[k].want);
        EXPECT_EQ(got_without_memo[k], cases[k].want);
    }
}

TEST(GrammarLimits, MegabyteRunsEndCleanlyOnASmallStack) {
    constexpr std::size_t kSize = 1 << 20;
    struct Case {
        std::string query;
        std::string_view want_prefix;
    };
    // Nested forms must stop at the cap, while repeated NOT and chains of +1 or .b must not count
    // as nesting: the NOT text ends as a plain failure for want of an operand, and the chains
    // parse.
    const Case cases[] = {
        {repeat_to("RETURN ", "- ", kSize), "too deep"},
        {repeat_to("RETURN ", "[", kSize), "too deep"},
        {repeat_to("RETURN ", "CASE WHEN ", kSize), "too deep"},
        {repeat_to("RETURN ", "NOT ", kSize), "fail"},
        {repeat_to("RETURN 1", "+1", kSize), "ok"},
        {repeat_to("RETURN a", ".b", kSize), "ok"},
    };
    std::vector<std::string> got(std::size(cases));
    run_with_stack(kSmallStack, [&] {
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            got[k] = grammar_test::outcome_summary(Rule::statement, cases[k].query);
        }
    });
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].query.substr(0, 20));
        EXPECT_TRUE(got[k].starts_with(cases[k].want_prefix)) << got[k];
    }
    // Index 4 is the "+1" chain, so a row put in before it would shift this check. Its text has 8
    // + 2 * 524284 = 1048576 bytes, and all must be consumed.
    EXPECT_EQ(got[4], fmt::format("ok {}", cases[4].query.size()));
}

// Rules that parse one operand in several alternatives (subscript_inner three times, cmp_primary twice) stay
// linear: rule calls per byte do not grow with the nesting.
TEST(GrammarLimits, ReparsedOperandsCostLinearTime) {
    struct Case {
        std::string shallow;
        std::string deep;
        std::string want_deep;
    };
    // Nests inside the subscript: depth 2 gives a[a[0]], and depth 200 has 7 + 400 + 1 + 200 = 608
    // bytes.
    auto subscripts = [](int depth) { return "RETURN " + repeat("a[", depth) + "0" + repeat("]", depth); };
    // The innermost expression lacks its right operand, at 7 + 250 + 3 = 260 for depth 250, so
    // this measures the cost of a refusal after deep nesting.
    auto dangling = [](int depth) { return "RETURN " + repeat("(", depth) + "1 +" + repeat(")", depth); };
    auto maps = [](int depth) { return "RETURN " + repeat("({a: ", depth) + "1" + repeat("})", depth); };
    const Case cases[] = {
        {subscripts(20), subscripts(200), "ok 608"},
        {dangling(25), dangling(250), "fail 260 [atom_expr]"},
        {maps(20), maps(200), "ok 1408"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deep.substr(0, 20));
        EXPECT_EQ(grammar_test::outcome_summary(Rule::statement, c.deep), c.want_deep);
        // Dividing by the length makes the two depths comparable. If work grew with the square of
        // the depth, ten times the depth would raise this rate about tenfold, far past the 1.5
        // allowed.
        double shallow_rate = static_cast<double>(total_calls(c.shallow)) / static_cast<double>(c.shallow.size());
        double deep_rate = static_cast<double>(total_calls(c.deep)) / static_cast<double>(c.deep.size());
        EXPECT_LT(deep_rate, shallow_rate * 1.5);
    }
    // Without the memo the same texts grow exponentially with depth.
    EXPECT_GT(total_calls(subscripts(8), false), 20 * total_calls(subscripts(8)));
}

TEST(GrammarLimits, LargeListLiteralScalesLinearly) {
    auto query = [](std::size_t size) {
        // The closing part is added after the size is reached and pieces are added whole, so the
        // text is a complete query, slightly longer than asked.
        return repeat_to("UNWIND [{id: 0, name: 'x'}", ", {id: 12345, name: 'item', tags: [1, 2.5, true], at: $p}",
                         size) +
               "] AS r CREATE (n:Item) SET n = r";
    };
    std::string quarter = query(64 * 1024);
    std::string full = query(256 * 1024);
    EXPECT_EQ(grammar_test::outcome_summary(Rule::statement, full), fmt::format("ok {}", full.size()));
    double ratio = static_cast<double>(total_calls(full)) / static_cast<double>(total_calls(quarter));
    // Four times the text should cost about four times the calls; 4.2 leaves five percent of
    // slack.
    EXPECT_LT(ratio, 4.2);
}

// The corpus and a few thousand random edits of it, run with and without the memo and the first-byte guards.
TEST(GrammarLimits, MemoAndGuardsChangeNoTreeAndNoFailureRecord) {
    std::vector<std::string> texts = grammar_test::corpus();
    const std::string_view pieces[] = {"(", ")", "[", "]", "{", "}", ",", " ", "-", "WHERE ", "AS ", "'", "\"", "`",
                                       "*", "..", "NOT ", "|", ":", "=", "//", "\n", "x", "1", ".", "$", "<", "CASE "};
    // A fixed seed and plain remainders repeat the same edits on each run, so a mismatch can be
    // reproduced. The standard fixes the sequence of mt19937 but not that of its distributions.
    std::mt19937 random(20261212);
    // Taken before the loop appends, so edits start from a corpus query and do not pile up on
    // edited ones.
    const std::size_t base = texts.size();
    for (int k = 0; k < 3000; ++k) {
        std::string text = texts[random() % base];
        int edits = 1 + static_cast<int>(random() % 3);
        // An erase can leave nothing, and the remainder by text.size() below would then divide by
        // zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0: text.erase(at, 1 + random() % 3); break;
                case 1: text.insert(at, pieces[random() % std::size(pieces)]); break;
                default: text.insert(at, 1, text[random() % text.size()]); break;
            }
        }
        texts.push_back(std::move(text));
    }
    int failures = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        GrammarOutcome normal = parse_rule(Rule::statement, text);
        std::string summary = grammar_test::outcome_summary(normal);
        std::string dump;
        if (const auto* success = std::get_if<ParseSuccess>(&normal)) dump = dump_tree(success->tree);
        // The fields are the memo, the stats pointer and the first-byte guards; these are the
        // three mixes with at least one of the two speed-ups off.
        const ParseOptions variants[] = {{false, nullptr, true}, {true, nullptr, false}, {false, nullptr, false}};
        for (const ParseOptions& options : variants) {
            GrammarOutcome other = parse_rule(Rule::statement, text, options);
            // This must come before the tree check: once the summaries agree, a success here means
            // that dump was filled above.
            ASSERT_EQ(grammar_test::outcome_summary(other), summary);
            if (const auto* success = std::get_if<ParseSuccess>(&other)) {
                ASSERT_EQ(dump_tree(success->tree), dump);
            }
        }
        if (std::holds_alternative<SyntaxFailure>(normal)) {
            ++failures;
            ASSERT_TRUE(std::get<SyntaxFailure>(normal).unexpected.empty());
        }
    }
    EXPECT_GT(failures, 1000);  // the mutations reach failure records, not only trees
}

TEST(GrammarLimits, EveryRuleIsCalledAndEveryNodeMakingRuleAppears) {
    struct Run {
        Rule start;
        // A view, so the text behind it must outlive the loop that parses it.
        std::string_view text;
    };
    std::vector<Run> runs;
    for (const std::string& query : grammar_test::corpus()) runs.push_back({Rule::statement, query});
    runs.push_back({Rule::statement, "MATCH (a) WHERE a.x = 1 CREATE (b)"});
    runs.push_back({Rule::statement, "MATCH (a) MERGE (b)"});
    runs.push_back({Rule::statement, "RETURN 0o17, 0x1F, 1e5 AS `n`"});
    runs.push_back({Rule::ident_list, "a, b"});
    runs.push_back({Rule::in_expr, "a IN b"});
    runs.push_back({Rule::property_assignment_list, "n.a = 1, n.b = 2"});
    // Started from its own rule, because as a whole query this text becomes a multi_clause_stmt
    // and leaves no match_create_stmt node.
    runs.push_back({Rule::match_create_stmt, "MATCH (a) CREATE (b)"});
    runs.push_back({Rule::match_merge_stmt, "MATCH (a) MERGE (b) ON CREATE SET b.x = 1"});
    runs.push_back({Rule::unwind_stmt, "UNWIND [1] AS x CREATE (n) RETURN n"});

    std::vector<std::uint64_t> calls(kRuleCount, 0);
    std::vector<bool> in_dump(kRuleCount, false);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.text);
        peg::MatchStats stats;
        GrammarOutcome outcome = parse_rule(run.start, run.text, ParseOptions{true, &stats});
        const auto* success = std::get_if<ParseSuccess>(&outcome);
        ASSERT_NE(success, nullptr) << grammar_test::outcome_summary(outcome);
        for (std::size_t k = 0; k < kRuleCount; ++k) calls[k] += stats.calls[k];
        // A rule can be called without leaving a node, as WHITESPACE is, so nodes are tracked
        // apart from calls.
        for (const peg::Node& node : success->tree.nodes()) in_dump[node.rule] = true;
    }
    std::vector<std::string_view> never_called, never_in_dump;
    for (std::size_t k = 0; k < kRuleCount; ++k) {
        if (calls[k] == 0) never_called.push_back(rule_name(static_cast<Rule>(k)));
        if (!in_dump[k]) never_in_dump.push_back(rule_name(static_cast<Rule>(k)));
    }
    // Comparing joined names makes a failure print which rules were not called.
    EXPECT_EQ(fmt::format("{}", fmt::join(never_called, " ")), "");
    // The names follow rule order, as the loop above goes by rule number. A new rule that makes no
    // node belongs here at its place; one that does needs a text that puts it in a tree.
    EXPECT_EQ(fmt::format("{}", fmt::join(never_in_dump, " ")),
              "WHITESPACE COMMENT multi_clause_non_write multi_clause_non_write_or_call multi_clause_any atom_primary "
              "fn_name_as_ident function_name_word keyword hex_integer octal_integer exponent");
}

}  // namespace
}  // namespace quillmere::cypher::parser
