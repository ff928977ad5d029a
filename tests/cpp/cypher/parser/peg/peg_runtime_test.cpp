// The PEG runtime on small grammars: where the implicit skip runs and is given back, node making by rule kind,
// case folding, lookaheads, the failure record, and nesting far deeper than any C++ stack would allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cypher/parser/peg/matcher.h"
#include "cypher/parser/peg/program.h"
#include "cypher/parser/peg/tree.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser::peg {
namespace {

constexpr std::string_view kNames[] = {
    "WHITESPACE", "COMMENT", "opt", "star", "plus", "a", "b", "word", "cword", "inner", "kw", "neg", "dneg", "x",
    "y", "either", "one", "seq", "settled", "empty_loop", "any", "nest", "hidden", "group", "at_many", "at_one",
    "off_one", "e", "op", "t", "v", "kwd", "s",
};

constexpr std::string_view kGrammar = R"G(
WHITESPACE (silent): " " | the line-feed character
COMMENT (silent): "//" ~ (!the line-feed character ~ ANY)*
opt (normal): a ~ b?
star (normal): a ~ b*
plus (normal): b+
a (normal): "a"
b (normal): "b"
word (atomic): a ~ inner
cword (compound-atomic): a ~ b
inner (normal): b ~ b
kw (normal): ^"match"
neg (normal): !x ~ ANY
dneg (normal): !!x ~ ANY
x (normal): "x"
y (normal): "y"
either (normal): x | y
one (normal): x
seq (normal): x ~ "q"
settled (normal): ("a" | "ab") ~ "c"
empty_loop (normal): ""* ~ "a"
any (normal): ANY
nest (normal): "(" ~ nest ~ ")" | "x"
hidden (silent): a ~ b
group (normal): hidden ~ a
at_many (normal): "a" ~ (x ~ "!")? ~ either
at_one (normal): "a" ~ (x ~ "!")? ~ one
off_one (normal): (x ~ "!")? ~ "a" ~ one
e (normal): t ~ (op ~ t)*
op (normal): "+" | "-"
t (normal): "(" ~ e ~ ")" | "[" ~ e ~ "]" ~ "!" | "[" ~ e ~ "]" | "[" ~ e | "{" ~ y? ~ e ~ "}" | v
v (atomic): !kwd ~ ('a'..'c')+
kwd (normal): "ab" ~ !'a'..'c'
s (normal): "{" ~ "{" ~ e ~ "#" | e ~ ";" | e ~ ":" ~ e | "?" ~ e? ~ !v
)G";

RuleId id(std::string_view name) {
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
        if (kNames[k] == name) return static_cast<RuleId>(k);
    }
    throw InternalError(fmt::format("no rule {}", name));
}

const Program& program() {
    static const Program compiled = compile_grammar(kGrammar, kNames);
    return compiled;
}

// The outcome as text; with `as_sets` each record list is sorted and without repeats, the form reports take.
std::string describe(Outcome& outcome, bool as_sets) {
    if (auto* matched = std::get_if<Matched>(&outcome)) {
        std::vector<std::string> names(std::begin(kNames), std::end(kNames));
        return fmt::format("ok {}\n{}", matched->end, dump(matched->tree, names));
    }
    if (auto* deep = std::get_if<TooDeep>(&outcome)) {
        return fmt::format("too deep {} {}/{}", deep->offset, deep->depth, deep->limit);
    }
    auto& failed = std::get<Failed>(outcome);
    if (as_sets) {
        for (std::vector<RuleId>* list : {&failed.expected, &failed.unexpected}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
    }
    std::vector<std::string_view> expected, unexpected;
    for (RuleId rule : failed.expected) expected.push_back(kNames[rule]);
    for (RuleId rule : failed.unexpected) unexpected.push_back(kNames[rule]);
    return fmt::format("fail {} [{}] [{}]", failed.offset, fmt::join(expected, ", "), fmt::join(unexpected, ", "));
}

std::string run(std::string_view rule, std::string_view text, const MatchConfig& config = {}) {
    Outcome outcome = match(program(), id(rule), text, config, id("WHITESPACE"), id("COMMENT"));
    return describe(outcome, false);
}

struct Case {
    std::string_view rule;
    std::string_view text;
    std::string_view want;
};

TEST(PegRuntime, SkipStaysBeforeAbsentPartsAndIsGivenBackByFailedIterations) {
    const Case cases[] = {
        // a ~ b?: the skip before an absent optional stays consumed.
        {"opt", "a  ", "ok 3\nopt 0..3\n  a 0..1\n"},
        {"opt", "a //c\n b", "ok 8\nopt 0..8\n  a 0..1\n  b 7..8\n"},
        // a ~ b*: the skip before an empty repetition stays; before a failed later iteration it is given back.
        {"star", "a  ", "ok 3\nstar 0..3\n  a 0..1\n"},
        {"star", "a b b  ", "ok 5\nstar 0..5\n  a 0..1\n  b 2..3\n  b 4..5\n"},
        // b+: the skip after a lone first iteration stays; the one before a failed third iteration does not.
        {"plus", "b  ", "ok 3\nplus 0..3\n  b 0..1\n"},
        {"plus", "b b  ", "ok 3\nplus 0..3\n  b 0..1\n  b 2..3\n"},
        {"plus", "b b b //x", "ok 5\nplus 0..5\n  b 0..1\n  b 2..3\n  b 4..5\n"},
        // A rule never skips in front of itself.
        {"a", " a", "fail 0 [a] []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.rule, c.text), c.want);
    }
}

TEST(PegRuntime, NodesFollowRuleKinds) {
    const Case cases[] = {
        // Atomic: a leaf, nothing skipped inside, inner rules neither make nodes nor get recorded.
        {"word", "abb", "ok 3\nword 0..3\n"},
        {"word", "a bb", "fail 0 [word] []"},
        {"word", "ab", "fail 0 [word] []"},
        // Compound-atomic: inner nodes kept, nothing skipped.
        {"cword", "ab", "ok 2\ncword 0..2\n  a 0..1\n  b 1..2\n"},
        {"cword", "a b", "fail 1 [b] []"},
        // Silent: no node of its own; its nodes join the caller's.
        {"group", "a ba", "ok 4\ngroup 0..4\n  a 0..1\n  b 2..3\n  a 3..4\n"},
        // Nothing matched inside a lookahead makes a node.
        {"dneg", "x", "ok 1\ndneg 0..1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.rule, c.text), c.want);
    }
}

TEST(PegRuntime, MatchingOfLiteralsLookaheadsAndAny) {
    const Case cases[] = {
        {"kw", "MaTcH", "ok 5\nkw 0..5\n"},
        {"kw", "MATCh", "ok 5\nkw 0..5\n"},
        // Only ASCII letters fold: a dotted capital I or the Kelvin sign is no i or k.
        {"kw", "MATC\xC4\xB0", "fail 0 [kw] []"},
        {"kw", "matc", "fail 0 [kw] []"},
        // Choices are settled: "a" wins and is not retried as "ab" when "c" then fails.
        {"settled", "abc", "fail 0 [settled] []"},
        {"settled", "ac", "ok 2\nsettled 0..2\n"},
        // A repetition whose body matches nothing stops instead of looping.
        {"empty_loop", "a", "ok 1\nempty_loop 0..1\n"},
        // ANY takes one well-formed UTF-8 sequence, else one byte, never past the end.
        {"any", "\xC3\xA9!", "ok 2\nany 0..2\n"},
        {"any", "\xF0\x9F\x98\x80", "ok 4\nany 0..4\n"},
        {"any", "\xE2\x82\xAC", "ok 3\nany 0..3\n"},
        {"any", "\xC3", "ok 1\nany 0..1\n"},
        {"any", "\xE2\x82", "ok 1\nany 0..1\n"},
        {"any", "\xC0\x80", "ok 1\nany 0..1\n"},
        {"any", "\xED\xA0\x80", "ok 1\nany 0..1\n"},
        {"any", "\xF4\x90\x80\x80", "ok 1\nany 0..1\n"},
        {"any", "\x80", "ok 1\nany 0..1\n"},
        {"any", "", "fail 0 [any] []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.rule, c.text), c.want);
    }
}

TEST(PegRuntime, FailureRecord) {
    const Case cases[] = {
        // A rule with one inner candidate at its start is replaced by it; with several it replaces them.
        {"one", "z", "fail 0 [x] []"},
        {"either", "z", "fail 0 [either] []"},
        // A literal mismatch never moves the offset: the rule that started at 0 is the candidate.
        {"seq", "x!", "fail 0 [seq] []"},
        // A matched lookahead body is unexpected; nested lookaheads toggle back to expected.
        {"neg", "x", "fail 0 [] [x]"},
        {"dneg", "y", "fail 0 [x] []"},
        {"neg", "", "fail 0 [neg] []"},
        // Entry marks: a rule entered at the farthest offset notes the records already there, so only what its
        // body adds counts. one's single inner x stands for it; either's two inner records give way to either.
        {"at_one", "az", "fail 1 [x, x] []"},
        {"at_many", "az", "fail 1 [x, either] []"},
        // Entered below the farthest offset, a rule notes 0: the x that moves the offset stands for one.
        {"off_one", "az", "fail 1 [x] []"},
    };
    MatchConfig unguarded;
    unguarded.use_first_guards = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.rule, c.text), c.want);
        EXPECT_EQ(run(c.rule, c.text, unguarded), c.want);
    }
}

std::string run_as_report(std::string_view rule, std::string_view text, const MatchConfig& config,
                          MatchStats* stats) {
    Outcome outcome = match(program(), id(rule), text, config, id("WHITESPACE"), id("COMMENT"), stats);
    return describe(outcome, true);
}

// `e` is parsed again at one offset by several alternatives of `t` and `s`, nested in itself, beside lookaheads
// that record unexpected rules; after "{{" it is first parsed outside any `e` and later answered inside a new one.
// Keeping its results must change no tree, no failure record and no depth outcome.
TEST(PegRuntime, MemoChangesNoTreeRecordOrDepthOutcome) {
    MatchConfig plain;
    plain.memoize = false;
    plain.depth_rules = {id("e")};
    plain.depth_limit = 4;
    MatchConfig memo = plain;
    memo.memoize = true;
    memo.memo_rule = id("e");

    // A few cases pin what is compared.
    const Case pinned[] = {
        {"s", "[a+b] :", "fail 7 [v] []"},  // e at 0 and e at 1 matched, then answered from the memo
        {"s", "[ab", "fail 1 [v] []"},      // e at 1 failed, then answered from the memo
        {"s", "?a b", "fail 3 [op] [v]"},
        {"s", "{{a+ }", "fail 5 [v] []"},   // e at 2 answered inside the e at 1, above its farthest offset
        {"s", "[[[[a", "too deep 4 5/4"},
    };
    for (const Case& c : pinned) {
        SCOPED_TRACE(c.text);
        MatchStats stats;
        EXPECT_EQ(run_as_report(c.rule, c.text, memo, &stats), c.want);
        EXPECT_EQ(run_as_report(c.rule, c.text, plain, nullptr), c.want);
        if (!c.text.starts_with('?') && c.want.starts_with("fail")) {
            EXPECT_GT(stats.memo_hits, 0U);
        }
    }

    constexpr std::string_view kAlphabet = "()[]{}+-abc!;:?# ";
    std::mt19937 random(91);
    std::uint64_t hits = 0;
    int failures = 0;
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        for (std::size_t n = random() % 12; n > 0; --n) text += kAlphabet[random() % kAlphabet.size()];
        SCOPED_TRACE(text);
        MatchStats stats;
        std::string with_memo = run_as_report("s", text, memo, &stats);
        ASSERT_EQ(run_as_report("s", text, plain, nullptr), with_memo);
        hits += stats.memo_hits;
        failures += with_memo.starts_with("fail") ? 1 : 0;
    }
    EXPECT_GT(hits, 1000U);
    EXPECT_GT(failures, 1000);
}

TEST(PegRuntime, NestingUsesNoCppStack) {
    std::string deep = std::string(200000, '(').append("x").append(200000, ')');
    Outcome outcome = match(program(), id("nest"), deep, MatchConfig{}, id("WHITESPACE"), id("COMMENT"));
    ASSERT_TRUE(std::holds_alternative<Matched>(outcome));
    const Tree& tree = std::get<Matched>(outcome).tree;
    EXPECT_EQ(std::get<Matched>(outcome).end, deep.size());
    EXPECT_EQ(tree.size(), 200001U);
    EXPECT_EQ(tree.node(200000).start, 200000U);
    EXPECT_EQ(tree.node(199999).next, 200001U);

    MatchConfig capped;
    capped.depth_rules = {id("nest")};
    capped.depth_limit = 3;
    EXPECT_EQ(run("nest", "((x))", capped).substr(0, 4), "ok 5");
    EXPECT_EQ(run("nest", "(((x)))", capped), "too deep 3 4/3");
}

TEST(PegRuntime, CountsRuleCallsAndSkipAttempts) {
    MatchStats stats;
    Outcome outcome =
        match(program(), id("star"), "a b //c\nb", MatchConfig{}, id("WHITESPACE"), id("COMMENT"), &stats);
    ASSERT_TRUE(std::holds_alternative<Matched>(outcome));
    EXPECT_EQ(stats.calls[id("star")], 1U);
    EXPECT_EQ(stats.calls[id("a")], 1U);
    EXPECT_EQ(stats.calls[id("b")], 3U);  // two matches and the failed attempt at the end
    EXPECT_GT(stats.calls[id("WHITESPACE")], 0U);
    EXPECT_GT(stats.calls[id("COMMENT")], 0U);
}

TEST(PegRuntime, GrammarTextFaultsNameTheLine) {
    struct BadCase {
        std::string_view text;
        std::string_view message;
    };
    const BadCase cases[] = {
        {"a (normal): b\nb (normal): c\n", "grammar: unknown rule c at column 2 of: b (normal): c"},
        {"a (normal): \"x\"\n", "grammar: rule b has no definition"},
        {"a (normal): \"x\"\na (normal): \"y\"\nb (normal): a\n", "grammar: rule a defined twice"},
        {"a (lazy): \"x\"\n", "grammar: unknown rule kind 'lazy' in: a (lazy): \"x\""},
        {"a (normal): (\"x\"\nb (normal): a\n", "grammar: missing ) at column 5 of: a (normal): (\"x\""},
        {"a (normal): 'z'..'a'\nb (normal): a\n",
         "grammar: character range must be ASCII and ordered at column 1 of: a (normal): 'z'..'a'"},
    };
    constexpr std::string_view names[] = {"a", "b"};
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)compile_grammar(c.text, names);
            ADD_FAILURE() << "compiled";
        } catch (const InternalError& error) {
            EXPECT_EQ(std::string_view(error.what()), c.message);
        }
    }
}

TEST(PegRuntime, HandBuiltTreesHaveTheMatcherLayout) {
    TreeBuilder builder("a b");
    builder.open(id("star"), 0);
    builder.open(id("a"), 0);
    builder.close(1);
    builder.open(id("b"), 2);
    builder.close(3);
    builder.close(3);
    Tree tree = std::move(builder).finish();
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    std::string want = run("star", "a b");
    EXPECT_EQ("ok 3\n" + dump(tree, names), want);

    TreeBuilder unbalanced("a");
    unbalanced.open(id("a"), 0);
    EXPECT_THROW((void)std::move(unbalanced).finish(), InternalError);
}

}  // namespace
}  // namespace quillmere::cypher::parser::peg
