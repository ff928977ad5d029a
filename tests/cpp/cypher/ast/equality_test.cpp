// Structural equality of syntax trees: spans never count, at any depth; lists compare in order, pattern
// property maps without regard to order; F64 literals compare as IEEE doubles.
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cypher/ast/ast_builders.h"
#include "cypher/ast/ast.h"

namespace quillmere::cypher::ast {
namespace {

using namespace testing;

// A distinct position for each k, so that trees built at different k differ in every span.
Span spot(std::uint32_t k) { return span(k, k + 1, k % 3 + 1, k + 1); }

// Holds the three answers apart, so that an equality which depends on the order of its operands,
// or a != that disagrees with ==, fails a case even when a == b comes out right.
struct Verdict {
    bool a_eq_b;
    bool b_eq_a;
    bool a_ne_b;
};

// Both sides must deduce the same T, which is why the cases wrap their values in Statement,
// SetItem or Expr before comparing. The arguments may be temporaries: they live until the call's
// full expression ends, and the result holds only bools.
template <class T>
Verdict compare(const T& a, const T& b) {
    return {a == b, b == a, a != b};
}

// n.age > 30 written at position k.
Expr age_over_30(std::uint32_t k) {
    // Three different positions are used: for k = 16 the property sits at spot(16), the literal at
    // spot(24) and the whole comparison at spot(17). With k = 40 they are 40, 48 and 41, so no
    // start offset is shared between the two trees.
    return bin(prop("n", "age", spot(k)), BinOp::Gt, i64(30, spot(k + 8)), spot(k + 1));
}

// Entries are appended in the order given and never sorted or merged, so {a: 1, b: 2} and {b: 2,
// a: 1} stay different lists and must compare unequal. This is the counterpart of
// comprehension_over, whose map ignores order.
Expr map_literal(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
    ExprKind::MapLiteral map;
    for (const auto& [key, value] : entries) map.entries.emplace_back(key, i64(value));
    return Expr(std::move(map));
}

// [(n {props}) | n], with the properties written in the given order at position k.
Expr comprehension_over(std::initializer_list<std::pair<const char*, std::int64_t>> entries, std::uint32_t k) {
    // Collected as a plain list first, since the written order has to survive until props() builds
    // the map from it.
    std::vector<std::pair<std::string, Expr>> written;
    // k advances once per entry, so each value has its own position and the final variable takes
    // the next free one. Two entries from k = 0 use 0 and 1, and the variable uses 2.
    for (const auto& [key, value] : entries) written.emplace_back(key, i64(value, spot(k++)));
    Pattern pattern;
    // props() sorts by key, as the PropertyMap test below shows, so two written orders end up as
    // the same map here. Only the spans then still tell the trees apart.
    pattern.elements.emplace_back(node("n", {}, props(std::move(written))));
    return Expr(ExprKind::PatternComprehension{std::nullopt, std::move(pattern), std::nullopt, var("n", spot(k))});
}

// The name and the argument are fixed, so a case that changes one parameter shows that this field
// alone decides the result.
Expr call(bool distinct, std::optional<std::string> original_text) {
    return Expr(ExprKind::FunctionCall{"count", exprs(var("n")), distinct, std::move(original_text)});
}

// The alternatives are the same either way. As compare() tests both directions, the missing
// operand appears once on the left and once on the right.
Expr case_expr(bool with_operand) {
    ExprKind::Case c;
    if (with_operand) c.operand = Box<Expr>(var("x"));
    c.alternatives.emplace_back(i64(1), i64(2));
    return Expr(std::move(c));
}

// Builds a two-node undirected pattern, (a)--(b), in which labels, hop range and mode can each be
// varied alone. The labels keep the order given, and an absent hop range stands for a single hop.
Pattern chain(std::vector<std::string> labels, std::optional<std::pair<std::uint32_t, std::uint32_t>> hops,
              ShortestPathMode mode = ShortestPathMode::None) {
    Pattern p;
    p.elements.emplace_back(node("a", std::move(labels)));
    p.elements.emplace_back(rel({}, RelDirection::Undirected, hops));
    p.elements.emplace_back(node("b"));
    // The mode belongs to the pattern and not to its elements, so two patterns with identical
    // elements can still differ by it.
    p.shortest_path_mode = mode;
    return p;
}

// MATCH (n) WHERE n.x > 1 RETURN n, with every expression at position base + something.
Statement match_where_return(std::uint32_t base) {
    // Uses positions base to base + 3. Callers must pick bases at least 4 apart if no position is
    // to be shared, as 0 and 100 do.
    MatchStatement m;
    m.patterns = list_of<Pattern>(node_only("n"));
    m.where_clause = bin(prop("n", "x", spot(base)), BinOp::Gt, i64(1, spot(base + 1)), spot(base + 2));
    m.return_clause.items.push_back(ReturnItem{var("n", spot(base + 3)), std::nullopt});
    return Statement(std::move(m));
}

// The value is the only thing that varies, which makes this the smallest statement for nesting in
// a union, an EXPLAIN or a subquery.
Statement return_of(std::int64_t value) {
    ReturnClause clause;
    clause.items.push_back(ReturnItem{i64(value), std::nullopt});
    return Statement(ReturnStatement{std::move(clause), {}, std::nullopt, std::nullopt});
}

// Members are stored in argument order, so swapping 1 and 2 gives a different statement even
// though both hold the same members.
Statement union_of(bool all, std::int64_t first, std::int64_t second) {
    return Statement(Statement::Union{list_of<Statement>(return_of(first), return_of(second)), all});
}

// Absent, empty and starred yields are three separate states: nullopt, YieldItems{} and
// yield_star. The first two both list no items, yet they must not compare equal.
Statement procedure_call(std::optional<YieldItems> yield_items, bool yield_star) {
    Statement::Call c;
    c.procedure_name = "db.labels";
    c.yield_items = std::move(yield_items);
    c.yield_star = yield_star;
    return Statement(std::move(c));
}

// The argument list is empty in both variants, so only the flag separates them.
Clause call_clause(bool implicit_args) { return Clause(Clause::Call{"db.counts", {}, implicit_args, std::nullopt, false}); }

// k places only the returned variable; the condition brings its own spans from the caller. The
// equal case uses 1 and 2 on one side, 9 and 7 on the other.
WithClause with_where(std::optional<Expr> where, std::uint32_t k) {
    WithClause w;
    w.items.push_back(ReturnItem{var("n", spot(k)), std::nullopt});
    w.where_clause = std::move(where);
    return w;
}

// The optional match is added to the same clause as the required pattern, so the two variants
// differ in the length of one list and nowhere else.
IntermediateClause later_match(bool with_optional) {
    IntermediateMatch m;
    m.patterns = list_of<Pattern>(node_only("n"));
    if (with_optional) m.optional_patterns.push_back(OptionalMatch{list_of<Pattern>(node_only("m")), std::nullopt});
    return IntermediateClause(std::move(m));
}

// Without a return the clause is left at its default, which has to differ from a present one.
Statement create_returning(bool with_return) {
    CreateStatement c;
    c.patterns = list_of<Pattern>(node_only("n"));
    if (with_return) c.return_clause = return_var("n");
    return Statement(std::move(c));
}

// No item gets an alias, so the cases built here turn on the order of the names or on the flag
// alone.
ReturnClause return_items(std::vector<std::string> names, bool distinct) {
    ReturnClause clause;
    for (auto& name : names) clause.items.push_back(ReturnItem{var(std::move(name)), std::nullopt});
    clause.distinct = distinct;
    return clause;
}

// base moves both the outer expression and the statement inside it, so the equal case passes only
// if spans are ignored on both sides of the step from expression to statement.
Expr exists_subquery(std::uint32_t base) { return Expr(ExprKind::ExistsSubquery{match_where_return(base)}, spot(base)); }

// A plain function pointer lets one table hold comparisons of different types, since compare's T
// never shows in the signature. The lambdas must therefore capture nothing, and each builds its
// operands only when called.
struct EqualityCase {
    const char* name;
    Verdict (*verdict)();
    bool equal;
};

// Each unequal pair should differ in one respect, so that a failure points at one field. An alias
// counts even when it repeats the variable's name, and a NaN literal is unequal even to another
// NaN, so a tree holding one never equals its own copy.
const EqualityCase kCases[] = {
    {"same expression at two places", [] { return compare(age_over_30(16), age_over_30(40)); }, true},
    {"different operator", [] { return compare(age_over_30(16), bin(prop("n", "age"), BinOp::Gte, i64(30))); }, false},
    {"variable against parameter of the same name",
     [] { return compare(var("n"), Expr(ExprKind::Parameter{"n"})); }, false},
    {"I64(1) against F64(1.0)", [] { return compare(i64(1), f64(1.0)); }, false},
    {"map literal in another order", [] { return compare(map_literal({{"a", 1}, {"b", 2}}), map_literal({{"b", 2}, {"a", 1}})); }, false},
    {"node-pattern map in another order, other spans",
     [] { return compare(comprehension_over({{"a", 1}, {"b", 2}}, 0), comprehension_over({{"b", 2}, {"a", 1}}, 50)); }, true},
    {"node-pattern map with another value",
     [] { return compare(comprehension_over({{"a", 1}, {"b", 2}}, 0), comprehension_over({{"a", 1}, {"b", 3}}, 0)); }, false},
    {"node-pattern map with a missing key",
     [] { return compare(comprehension_over({{"a", 1}, {"b", 2}}, 0), comprehension_over({{"a", 1}}, 0)); }, false},
    {"NaN literal", [] { return compare(f64(std::nan("")), f64(std::nan(""))); }, false},
    {"0.0 against -0.0", [] { return compare(f64(0.0), f64(-0.0)); }, true},
    {"function call differing in distinct", [] { return compare(call(false, std::nullopt), call(true, std::nullopt)); }, false},
    {"function call differing in original text", [] { return compare(call(false, std::nullopt), call(false, "count(n)")); }, false},
    {"case with and without operand", [] { return compare(case_expr(false), case_expr(true)); }, false},
    {"labels in another order", [] { return compare(chain({"A", "B"}, std::nullopt), chain({"B", "A"}, std::nullopt)); }, false},
    {"hop ranges 1..3 and 1..4", [] { return compare(chain({}, std::pair{1u, 3u}), chain({}, std::pair{1u, 4u})); }, false},
    {"hop range and single hop", [] { return compare(chain({}, std::pair{1u, 3u}), chain({}, std::nullopt)); }, false},
    {"shortest path and plain pattern",
     [] { return compare(chain({}, std::nullopt, ShortestPathMode::Single), chain({}, std::nullopt)); }, false},
    {"map overwrite against map merge",
     [] { return compare(SetItem(SetItem::MapOverwrite{"n", var("m")}), SetItem(SetItem::MapMerge{"n", var("m")})); }, false},
    {"remove property against remove label",
     [] { return compare(RemoveItem(RemoveItem::Property{"n", "x"}), RemoveItem(RemoveItem::Label{"n", {"x"}})); }, false},
    {"return items in another order",
     [] { return compare(return_items({"a", "b"}, false), return_items({"b", "a"}, false)); }, false},
    {"return clause differing in distinct", [] { return compare(return_items({"a"}, false), return_items({"a"}, true)); }, false},
    {"return item with and without alias",
     [] { return compare(ReturnItem{var("n"), std::nullopt}, ReturnItem{var("n"), "n"}); }, false},
    {"with clause differing only in spans",
     [] { return compare(with_where(var("x", spot(1)), 2), with_where(var("x", spot(9)), 7)); }, true},
    {"with clause with and without where", [] { return compare(with_where(var("x"), 2), with_where(std::nullopt, 2)); }, false},
    {"later match with and without optional match", [] { return compare(later_match(false), later_match(true)); }, false},
    {"call clause differing in implicit args", [] { return compare(call_clause(false), call_clause(true)); }, false},
    {"statement differing only in spans, at depth", [] { return compare(match_where_return(0), match_where_return(100)); }, true},
    {"body with and without return", [] { return compare(create_returning(false), create_returning(true)); }, false},
    {"union all against union", [] { return compare(union_of(true, 1, 2), union_of(false, 1, 2)); }, false},
    {"union members in another order", [] { return compare(union_of(true, 1, 2), union_of(true, 2, 1)); }, false},
    {"explain against its statement",
     [] { return compare(Statement(Statement::Explain{return_of(1)}), return_of(1)); }, false},
    {"explain of equal statements",
     [] { return compare(Statement(Statement::Explain{return_of(1)}), Statement(Statement::Explain{return_of(1)})); }, true},
    {"explain of different statements",
     [] { return compare(Statement(Statement::Explain{return_of(1)}), Statement(Statement::Explain{return_of(2)})); }, false},
    {"create index against drop index",
     [] { return compare(Statement(Statement::CreateIndex{"P", {"a"}}), Statement(Statement::DropIndex{"P", {"a"}})); }, false},
    {"index properties in another order",
     [] { return compare(Statement(Statement::CreateIndex{"P", {"a", "b"}}), Statement(Statement::CreateIndex{"P", {"b", "a"}})); },
     false},
    {"yield list absent against empty", [] { return compare(procedure_call(std::nullopt, false), procedure_call(YieldItems{}, false)); },
     false},
    {"empty yield list against yield star", [] { return compare(procedure_call(YieldItems{}, false), procedure_call(std::nullopt, true)); },
     false},
    {"no yield list against yield star", [] { return compare(procedure_call(std::nullopt, false), procedure_call(std::nullopt, true)); },
     false},
    {"yield alias absent against present",
     [] {
         // Both lists hold one item with the same name, so the alias alone has to make them
         // unequal.
         return compare(procedure_call(YieldItems{{"label", std::nullopt}}, false), procedure_call(YieldItems{{"label", "l"}}, false));
     },
     false},
    {"exists subqueries with equal statements", [] { return compare(exists_subquery(0), exists_subquery(30)); }, true},
    {"exists subqueries with different statements",
     [] { return compare(exists_subquery(0), Expr(ExprKind::ExistsSubquery{return_of(1)})); }, false},
};

// The EXPECT macros do not stop the loop, so one run reports every failing case, with its name
// taken from the trace.
TEST(Equality, Cases) {
    for (const EqualityCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Verdict v = c.verdict();
        EXPECT_EQ(v.a_eq_b, c.equal);
        EXPECT_EQ(v.b_eq_a, c.equal);
        EXPECT_EQ(v.a_ne_b, !c.equal);
    }
}

// Follows one map from a list with a repeated key through lookup and update to its debug text.
TEST(PropertyMap, KeysSortedUniqueLaterValueWins) {
    std::vector<std::pair<std::string, Expr>> written;
    written.emplace_back("b", i64(1));
    written.emplace_back("a", i64(2));
    written.emplace_back("b", i64(3));
    written.emplace_back("\xc3\xa9", i64(4));  // sorts after every ASCII key: bytes compare unsigned
    // Written last but sorted first: 'Z' is byte 0x5A and 'a' is 0x61, so upper case comes before
    // lower case.
    written.emplace_back("Z", i64(5));
    PropertyMap map = props(std::move(written));
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    // Five pairs leave four keys, as the two "b" entries merge into one.
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xc3\xa9"}));
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(map.find("b"), nullptr);
    EXPECT_EQ(*map.find("b"), i64(3));
    EXPECT_EQ(map.find("c"), nullptr);

    // The result tells whether the key was new: "a" exists, so its value 2 becomes 6 and false
    // comes back, while "c" is added and gives true.
    EXPECT_FALSE(map.insert_or_assign("a", i64(6)));
    EXPECT_TRUE(map.insert_or_assign("c", i64(7)));
    // The new "c" has to appear between "b" and the non-ASCII key, not at the end, which shows
    // that insertion keeps the order. The key's two UTF-8 bytes are printed unescaped, and the
    // spans are all zero because i64 was given none.
    EXPECT_EQ(debug_string(map),
              "{\"Z\": Expr { kind: Literal(I64(5)), span: Span { start: 0, end: 0, line: 0, col: 0 } }, "
              "\"a\": Expr { kind: Literal(I64(6)), span: Span { start: 0, end: 0, line: 0, col: 0 } }, "
              "\"b\": Expr { kind: Literal(I64(3)), span: Span { start: 0, end: 0, line: 0, col: 0 } }, "
              "\"c\": Expr { kind: Literal(I64(7)), span: Span { start: 0, end: 0, line: 0, col: 0 } }, "
              "\"\xc3\xa9\": Expr { kind: Literal(I64(4)), span: Span { start: 0, end: 0, line: 0, col: 0 } }}");
}

}  // namespace
}  // namespace quillmere::cypher::ast
