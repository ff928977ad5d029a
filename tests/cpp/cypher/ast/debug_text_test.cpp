// The one-line debug text of syntax trees: every expression kind, pattern forms, every statement form, text
// escapes and float forms.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/ast/ast_builders.h"
#include "cypher/ast/ast.h"

namespace quillmere::cypher::ast {
namespace {

using namespace testing;

// Expected texts use short tokens for pieces that recur, expanded before comparing:
//   $S  the span field of an expression built without a position
//   $N  the expression n (a variable) and $1 the literal 1, both without a position
//   $P  the pattern (n);  $R  the clause RETURN n;  $T  an empty return tail after the return clause
std::string expand(std::string_view text) {
    // The order of the table matters, because each token gets one pass. $R and $P expand to text
    // holding $N, and $N and $1 to text holding $S, so $S must come last. If $S went first, the
    // ones brought in by $N would stay unexpanded. A new token belongs above every token its
    // replacement uses.
    static const std::pair<std::string_view, std::string_view> kTokens[] = {
        {"$R", "ReturnClause { items: [ReturnItem { expr: $N, alias: None }], distinct: false }"},
        {"$P", "Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), labels: [], properties: {} })], "
               "path_variable: None, shortest_path_mode: None }"},
        {"$T", "order_by: [], skip: None, limit: None"},
        {"$N", "Expr { kind: Variable(\"n\"), $S }"},
        {"$1", "Expr { kind: Literal(I64(1)), $S }"},
        {"$S", "span: Span { start: 0, end: 0, line: 0, col: 0 }"},
    };
    std::string out(text);
    for (const auto& [token, replacement] : kTokens) {
        // The search resumes at the start of the inserted text, not after it. That ends only
        // because no replacement contains its own token; one that did would loop forever.
        for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token, at)) {
            out.replace(at, token.size(), replacement);
        }
    }
    return out;
}

// These are functions and not shared constants because the builders take their arguments by value
// and move them into the parent; each use needs a fresh tree.
Expr n() { return var("n"); }
Expr one() { return i64(1); }
// The statement RETURN n with no ORDER BY, SKIP or LIMIT, which prints as the return clause $R
// followed by the empty tail $T.
Statement return_n() { return Statement(ReturnStatement{return_var("n"), {}, std::nullopt, std::nullopt}); }

// The render member is a plain function pointer, so a case may use only a lambda without captures.
// The tree is built when the test calls it, not during static initialization, so an exception is
// reported under the running test.
struct DebugCase {
    const char* name;
    std::string (*render)();
    std::string_view expected;  // with the tokens of expand()
};

// Only the expected side is expanded; the rendered text is compared as it is. The trace names the
// failing case, and EXPECT_EQ lets the remaining cases run after a mismatch.
void check_cases(const DebugCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].render(), expand(cases[i].expected));
    }
}

// These texts are written out in full, without tokens, so real positions are checked and the
// result does not depend on expand().
TEST(DebugText, WorkedExamples) {
    // n.age > 30 in "MATCH (n) WHERE n.age > 30 ..." at bytes 16..26.
    Expr gt = bin(prop("n", "age", span(16, 21, 1, 17)), BinOp::Gt, i64(30, span(24, 26, 1, 25)), span(16, 26, 1, 17));
    EXPECT_EQ(debug_string(gt),
              "Expr { kind: BinaryOp { left: Expr { kind: Property(\"n\", \"age\"), span: Span { start: 16, end: 21, "
              "line: 1, col: 17 } }, op: Gt, right: Expr { kind: Literal(I64(30)), span: Span { start: 24, end: 26, "
              "line: 1, col: 25 } } }, span: Span { start: 16, end: 26, line: 1, col: 17 } }");

    // (a:Person)-[:R*1..3]->(b)
    Pattern path;
    // The elements alternate node, relationship, node, in the order they are written in the path.
    // Each prints inside its variant name, Node(...) or Relationship(...).
    path.elements.emplace_back(node("a", {"Person"}));
    path.elements.emplace_back(rel({"R"}, RelDirection::Outgoing, std::pair{1u, 3u}));
    path.elements.emplace_back(node("b"));
    EXPECT_EQ(debug_string(path),
              "Pattern { elements: [Node(NodePattern { variable: Some(\"a\"), labels: [\"Person\"], properties: {} }), "
              "Relationship(RelPattern { variable: None, rel_types: [\"R\"], properties: {}, direction: Outgoing, "
              "var_length: Some((1, 3)) }), Node(NodePattern { variable: Some(\"b\"), labels: [], properties: {} })], "
              "path_variable: None, shortest_path_mode: None }");

    // RETURN 1
    ReturnClause items;
    // The literal follows the seven bytes of "RETURN ", so it covers 7..8 and starts at column 8.
    items.items.push_back(ReturnItem{i64(1, span(7, 8, 1, 8)), std::nullopt});
    Statement ret(ReturnStatement{std::move(items), {}, std::nullopt, std::nullopt});
    EXPECT_EQ(debug_string(ret),
              "Return(ReturnStatement { return_clause: ReturnClause { items: [ReturnItem { expr: Expr { kind: "
              "Literal(I64(1)), span: Span { start: 7, end: 8, line: 1, col: 8 } }, alias: None }], distinct: false }, "
              "order_by: [], skip: None, limit: None })");

    // A form whose fields belong to the variant itself prints them straight after its name. A form
    // that wraps a separate struct prints both names, as in Return(ReturnStatement { ... }).
    Statement index(Statement::CreateIndex{"Person", {"first", "last"}});
    EXPECT_EQ(debug_string(index), "CreateIndex { label: \"Person\", properties: [\"first\", \"last\"] }");

    // Both unit variants named None print like an absent optional.
    EXPECT_EQ(debug_string(QuantifierKind::None), "None");
    EXPECT_EQ(debug_string(ShortestPathMode::None), "None");
}

// One case or more for each expression kind, mostly without positions so that $S stands for the
// span. The smallest integer comes from numeric_limits because C++ reads -9223372036854775808 as a
// minus applied to a number too large for 64 signed bits.
const DebugCase kExprCases[] = {
    {"null", [] { return debug_string(lit(LiteralValue::Null{})); }, "Expr { kind: Literal(Null), $S }"},
    {"bool", [] { return debug_string(lit(LiteralValue::Bool{true})); }, "Expr { kind: Literal(Bool(true)), $S }"},
    {"most negative integer", [] { return debug_string(i64(std::numeric_limits<std::int64_t>::min())); },
     "Expr { kind: Literal(I64(-9223372036854775808)), $S }"},
    {"float", [] { return debug_string(f64(2.5)); }, "Expr { kind: Literal(F64(2.5)), $S }"},
    {"string", [] { return debug_string(str("it's")); }, "Expr { kind: Literal(String(\"it's\")), $S }"},
    {"property", [] { return debug_string(prop("n", "age")); }, "Expr { kind: Property(\"n\", \"age\"), $S }"},
    {"variable", [] { return debug_string(n()); }, "$N"},
    {"parameter", [] { return debug_string(Expr(ExprKind::Parameter{"limit"})); },
     "Expr { kind: Parameter(\"limit\"), $S }"},
    {"binary op", [] { return debug_string(bin(n(), BinOp::StartsWith, one())); },
     "Expr { kind: BinaryOp { left: $N, op: StartsWith, right: $1 }, $S }"},
    {"not", [] { return debug_string(Expr(ExprKind::Not{n()})); }, "Expr { kind: Not($N), $S }"},
    {"is null", [] { return debug_string(Expr(ExprKind::IsNull{n()})); }, "Expr { kind: IsNull($N), $S }"},
    {"is not null", [] { return debug_string(Expr(ExprKind::IsNotNull{n()})); }, "Expr { kind: IsNotNull($N), $S }"},
    {"function call",
     [] {
         // The star is an ordinary argument expression with its own span, not a flag on the call.
         // The call also carries its source text, which is printed as an optional.
         return debug_string(Expr(ExprKind::FunctionCall{"count", exprs(Expr(ExprKind::Star{})), true, "count(DISTINCT *)"}));
     },
     "Expr { kind: FunctionCall { name: \"count\", args: [Expr { kind: Star, $S }], distinct: true, "
     "original_text: Some(\"count(DISTINCT *)\") }, $S }"},
    {"searched case",
     [] {
         // Without an operand this is the CASE WHEN form. The missing operand still prints as
         // None, and each alternative prints as a (condition, result) pair.
         ExprKind::Case c;
         c.alternatives.emplace_back(n(), one());
         c.default_expr = Box<Expr>(lit(LiteralValue::Null{}));
         return debug_string(Expr(std::move(c)));
     },
     "Expr { kind: Case { operand: None, alternatives: [($N, $1)], default: Some(Expr { kind: Literal(Null), $S }) }, $S }"},
    {"simple case",
     [] {
         // The two alternatives are mirror images, (1, n) and (n, 1), so swapping condition with
         // result or changing the order of the alternatives would alter the text. No default is
         // set, which prints None.
         ExprKind::Case c;
         c.operand = Box<Expr>(n());
         c.alternatives.emplace_back(one(), n());
         c.alternatives.emplace_back(n(), one());
         return debug_string(Expr(std::move(c)));
     },
     "Expr { kind: Case { operand: Some($N), alternatives: [($1, $N), ($N, $1)], default: None }, $S }"},
    {"list", [] { return debug_string(Expr(ExprKind::List{exprs(one(), n())})); }, "Expr { kind: List([$1, $N]), $S }"},
    {"empty list", [] { return debug_string(Expr(ExprKind::List{})); }, "Expr { kind: List([]), $S }"},
    {"list comprehension",
     [] { return debug_string(Expr(ExprKind::ListComprehension{"x", n(), Box<Expr>(one()), std::nullopt})); },
     "Expr { kind: ListComprehension { variable: \"x\", list_expr: $N, filter: Some($1), map_expr: None }, $S }"},
    {"pattern comprehension",
     [] { return debug_string(Expr(ExprKind::PatternComprehension{"p", node_only("n"), std::nullopt, n()})); },
     "Expr { kind: PatternComprehension { path_variable: Some(\"p\"), pattern: $P, where_clause: None, map_expr: $N }, $S }"},
    {"exists",
     [] { return debug_string(Expr(ExprKind::Exists{list_of<Pattern>(node_only("n")), Box<Expr>(one())})); },
     "Expr { kind: Exists { patterns: [$P], where_clause: Some($1) }, $S }"},
    {"exists subquery", [] { return debug_string(Expr(ExprKind::ExistsSubquery{return_n()})); },
     "Expr { kind: ExistsSubquery(Return(ReturnStatement { return_clause: $R, $T })), $S }"},
    {"map literal keeps written order and duplicates",
     [] {
         // The key b is written twice and both entries must survive in order. A map literal is a
         // list of entries, so neither sorting nor merging may happen here.
         ExprKind::MapLiteral map;
         map.entries.emplace_back("b", one());
         map.entries.emplace_back("a", n());
         map.entries.emplace_back("b", n());
         return debug_string(Expr(std::move(map)));
     },
     "Expr { kind: MapLiteral([(\"b\", $1), (\"a\", $N), (\"b\", $N)]), $S }"},
    {"index", [] { return debug_string(Expr(ExprKind::Index{n(), one()})); },
     "Expr { kind: Index { expr: $N, index: $1 }, $S }"},
    {"dot access", [] { return debug_string(Expr(ExprKind::DotAccess{n(), "k"})); },
     "Expr { kind: DotAccess { expr: $N, key: \"k\" }, $S }"},
    {"slice", [] { return debug_string(Expr(ExprKind::Slice{n(), std::nullopt, Box<Expr>(one())})); },
     "Expr { kind: Slice { expr: $N, start: None, end: Some($1) }, $S }"},
    {"quantifier none", [] { return debug_string(Expr(ExprKind::Quantifier{QuantifierKind::None, "x", n(), one()})); },
     "Expr { kind: Quantifier { kind: None, variable: \"x\", list_expr: $N, predicate: $1 }, $S }"},
    {"quantifier single", [] { return debug_string(Expr(ExprKind::Quantifier{QuantifierKind::Single, "x", n(), one()})); },
     "Expr { kind: Quantifier { kind: Single, variable: \"x\", list_expr: $N, predicate: $1 }, $S }"},
    {"has label", [] { return debug_string(Expr(ExprKind::HasLabel{"n", {"A", "B"}})); },
     "Expr { kind: HasLabel(\"n\", [\"A\", \"B\"]), $S }"},
    {"pattern predicate", [] { return debug_string(Expr(ExprKind::PatternPredicate{node_only("n")})); },
     "Expr { kind: PatternPredicate($P), $S }"},
    {"star", [] { return debug_string(Expr(ExprKind::Star{})); }, "Expr { kind: Star, $S }"},
    {"list of expressions (a DELETE line)", [] { return debug_string(exprs(n(), one())); }, "[$N, $1]"},
    {"literal value alone (an index lookup key)", [] { return debug_string(LiteralValue(LiteralValue::String{"Alice"})); },
     "String(\"Alice\")"},
};

// The count comes from the array itself, so a case added to the table runs without another change.
TEST(DebugText, EveryExpressionKind) { check_cases(kExprCases, std::size(kExprCases)); }

const DebugCase kPatternCases[] = {
    {"property map in key order, later value wins",
     [] {
         // The entries b: 1, a: 1, b: n end up as a: 1, b: n. The second b replaces the first
         // value, and the keys print in sorted order whatever order they were written in.
         std::vector<std::pair<std::string, Expr>> entries;
         entries.emplace_back("b", one());
         entries.emplace_back("a", one());
         entries.emplace_back("b", n());
         return debug_string(node(std::nullopt, {"A", "B"}, props(std::move(entries))));
     },
     "NodePattern { variable: None, labels: [\"A\", \"B\"], properties: {\"a\": $1, \"b\": $N} }"},
    {"incoming relationship with variable and properties",
     [] {
         // An empty type list prints as [] and not as None, because rel_types is a list. The
         // absent hop range is an optional and does print None.
         std::vector<std::pair<std::string, Expr>> entries;
         entries.emplace_back("w", one());
         return debug_string(rel({}, RelDirection::Incoming, std::nullopt, "r", props(std::move(entries))));
     },
     "RelPattern { variable: Some(\"r\"), rel_types: [], properties: {\"w\": $1}, direction: Incoming, var_length: None }"},
    {"undirected with alternative types",
     [] { return debug_string(rel({"A", "B"}, RelDirection::Undirected, std::pair{0u, 4294967295u})); },
     "RelPattern { variable: None, rel_types: [\"A\", \"B\"], properties: {}, direction: Undirected, "
     "var_length: Some((0, 4294967295)) }"},
    {"shortest path with path variable",
     [] {
         // The path variable is optional and prints as Some("p"), while the mode is a plain enum
         // and prints bare as Single.
         Pattern p = node_only("n");
         p.path_variable = "p";
         p.shortest_path_mode = ShortestPathMode::Single;
         return debug_string(p);
     },
     "Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), labels: [], properties: {} })], "
     "path_variable: Some(\"p\"), shortest_path_mode: Single }"},
    {"all shortest paths",
     [] {
         // Only the mode differs from a plain (n), so this text shows that All does not depend on
         // a path variable being present.
         Pattern p = node_only("n");
         p.shortest_path_mode = ShortestPathMode::All;
         return debug_string(p);
     },
     "Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), labels: [], properties: {} })], "
     "path_variable: None, shortest_path_mode: All }"},
};

TEST(DebugText, PatternForms) { check_cases(kPatternCases, std::size(kPatternCases)); }

// Fills the parts of a MATCH statement, including the three kinds of intermediate clause: WITH,
// UNWIND and a further MATCH. The top-level WHERE stays unset so that its None is checked too.
Statement match_statement() {
    MatchStatement m;
    m.patterns = list_of<Pattern>(node_only("n"));
    // The optional match carries its own WHERE, separate from the statement's, so the text must
    // show Some($1) inside it and None outside.
    m.optional_patterns = list_of<OptionalMatch>(OptionalMatch{list_of<Pattern>(node_only("n")), one()});
    WithClause with;
    with.items.push_back(ReturnItem{n(), "m"});
    with.distinct = true;
    // WITH gets a limit and the statement below gets a skip. Since each sets the one the other
    // leaves out, mixing up the two tails would change the text.
    with.limit = one();
    m.intermediate_clauses.emplace_back(std::move(with));
    m.intermediate_clauses.emplace_back(UnwindClause{n(), "x"});
    m.intermediate_clauses.emplace_back(IntermediateMatch{list_of<Pattern>(node_only("n")), {}, std::nullopt});
    m.return_clause = return_var("n");
    m.order_by = list_of<SortItem>(SortItem{n(), true});
    m.skip = one();
    return Statement(std::move(m));
}

// One clause of each of nine kinds, chosen for printing only. The sequence need not make sense as
// a query, because the debug text walks the tree without checking its meaning.
Statement multi_clause_statement() {
    MultiClauseStatement m;
    // The plain pattern list is empty and only the optional list is filled, the shape of an
    // OPTIONAL MATCH standing on its own.
    m.clauses.emplace_back(Clause::Match{{}, list_of<OptionalMatch>(OptionalMatch{list_of<Pattern>(node_only("n")), std::nullopt}), std::nullopt});
    m.clauses.emplace_back(Clause::Create{list_of<Pattern>(node_only("n"))});
    m.clauses.emplace_back(Clause::Merge{node_only("n"), {}, {}});
    WithClause with;
    with.items.push_back(ReturnItem{n(), std::nullopt});
    with.where_clause = one();
    // WithClause and UnwindClause are structs that intermediate clauses use too, so they print
    // with both names, as in With(WithClause { ... }). The clauses declared inside Clause print
    // their fields directly, as in Create { patterns: ... }.
    m.clauses.emplace_back(std::move(with));
    m.clauses.emplace_back(UnwindClause{n(), "x"});
    m.clauses.emplace_back(Clause::Set{list_of<SetItem>(SetItem(Assignment{"n", "x", one()}))});
    m.clauses.emplace_back(Clause::Remove{list_of<RemoveItem>(RemoveItem(RemoveItem::Label{"n", {"A"}}))});
    // The call has no argument list, which is recorded by implicit_args and not merely by the
    // empty args. The yield items print as pairs: nodes has no alias and gives ("nodes", None),
    // edges is renamed and gives ("edges", Some("e")).
    m.clauses.emplace_back(Clause::Call{"db.counts", {}, true, YieldItems{{"nodes", std::nullopt}, {"edges", "e"}}, false});
    m.clauses.emplace_back(Clause::Delete{exprs(n()), false});
    return Statement(std::move(m));
}

// The return clause of MATCH is mandatory and prints as $R, whereas statements that may end
// without one print Some($R) or None. Keep that difference in mind when adding an expected text.
const DebugCase kStatementCases[] = {
    {"match", [] { return debug_string(match_statement()); },
     "Match(MatchStatement { patterns: [$P], optional_patterns: [OptionalMatch { patterns: [$P], where_clause: Some($1) }], "
     "where_clause: None, intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: $N, alias: Some(\"m\") }], "
     "distinct: true, order_by: [], skip: None, limit: Some($1), where_clause: None }), Unwind(UnwindClause { expr: $N, "
     "alias: \"x\" }), Match(IntermediateMatch { patterns: [$P], optional_patterns: [], where_clause: None })], "
     "return_clause: $R, order_by: [SortItem { expr: $N, descending: true }], skip: Some($1), limit: None })"},
    {"create", [] { return debug_string(Statement(CreateStatement{list_of<Pattern>(node_only("n")), std::nullopt, {}, std::nullopt, std::nullopt})); },
     "Create(CreateStatement { patterns: [$P], return_clause: None, $T })"},
    {"match create",
     [] {
         // The matched patterns and the created patterns are separate lists with the WHERE between
         // them, in the same order as the query text.
         return debug_string(Statement(MatchCreateStatement{list_of<Pattern>(node_only("n")), one(), list_of<Pattern>(node_only("n")),
                                                            return_var("n"), {}, std::nullopt, std::nullopt}));
     },
     "MatchCreate(MatchCreateStatement { patterns: [$P], where_clause: Some($1), create_patterns: [$P], return_clause: Some($R), $T })"},
    {"match merge",
     [] {
         // The two action lists use different item forms. A property assignment wraps a struct and
         // prints Property(Assignment { ... }), while a label item prints its own fields as Label
         // { ... }.
         MatchMergeStatement m;
         m.patterns = list_of<Pattern>(node_only("n"));
         m.merge_pattern = node_only("n");
         m.on_create = list_of<SetItem>(SetItem(Assignment{"n", "x", one()}));
         m.on_match = list_of<SetItem>(SetItem(SetItem::Label{"n", {"A"}}));
         return debug_string(Statement(std::move(m)));
     },
     "MatchMerge(MatchMergeStatement { patterns: [$P], where_clause: None, merge_pattern: $P, on_create: "
     "[Property(Assignment { variable: \"n\", property: \"x\", value: $1 })], on_match: [Label { variable: \"n\", "
     "labels: [\"A\"] }], return_clause: None, $T })"},
    {"delete",
     [] {
         // The detach flag and the deleted expressions are set by name, and the fields left alone
         // must print as their empty forms: [], None and the empty tail.
         DeleteStatement d;
         d.patterns = list_of<Pattern>(node_only("n"));
         d.detach = true;
         d.exprs = exprs(n());
         return debug_string(Statement(std::move(d)));
     },
     "Delete(DeleteStatement { patterns: [$P], optional_patterns: [], where_clause: None, detach: true, exprs: [$N], "
     "return_clause: None, $T })"},
    {"set",
     [] {
         SetStatement s;
         s.patterns = list_of<Pattern>(node_only("n"));
         // Both items have the same variable and value, so only the variant name tells them apart
         // in the text.
         s.items = list_of<SetItem>(SetItem(SetItem::MapOverwrite{"n", n()}), SetItem(SetItem::MapMerge{"n", n()}));
         s.return_clause = return_var("n");
         return debug_string(Statement(std::move(s)));
     },
     "Set(SetStatement { patterns: [$P], optional_patterns: [], where_clause: None, items: [MapOverwrite { variable: \"n\", "
     "value: $N }, MapMerge { variable: \"n\", value: $N }], intermediate_clauses: [], return_clause: Some($R), $T })"},
    {"remove",
     [] {
         RemoveStatement r;
         r.patterns = list_of<Pattern>(node_only("n"));
         // The two removal forms stand side by side: a property item names one property, while a
         // label item holds a list and prints both A and B.
         r.items = list_of<RemoveItem>(RemoveItem(RemoveItem::Property{"n", "x"}), RemoveItem(RemoveItem::Label{"n", {"A", "B"}}));
         return debug_string(Statement(std::move(r)));
     },
     "Remove(RemoveStatement { patterns: [$P], optional_patterns: [], where_clause: None, items: [Property { variable: \"n\", "
     "property: \"x\" }, Label { variable: \"n\", labels: [\"A\", \"B\"] }], return_clause: None, $T })"},
    {"merge", [] { return debug_string(Statement(MergeStatement{node_only("n"), {}, {}, std::nullopt, {}, std::nullopt, std::nullopt})); },
     "Merge(MergeStatement { pattern: $P, on_create: [], on_match: [], return_clause: None, $T })"},
    {"unwind then create",
     [] {
         // The body is a variant of its own, so CREATE after UNWIND prints inside the body field
         // and keeps its own return clause and tail. The expression and alias belong to the outer
         // statement.
         UnwindBody body(UnwindBody::Create{list_of<Pattern>(node_only("n")), {}, std::nullopt, {}, std::nullopt, std::nullopt});
         return debug_string(Statement(UnwindStatement{n(), "x", std::move(body)}));
     },
     "Unwind(UnwindStatement { expr: $N, alias: \"x\", body: Create { patterns: [$P], intermediate_clauses: [], "
     "return_clause: None, $T } })"},
    {"unwind then return",
     [] {
         // In this body the return clause is mandatory, so it prints as $R without Some, unlike
         // the optional one of the Create body above.
         UnwindBody body(UnwindBody::Return{one(), {}, return_var("n"), {}, std::nullopt, std::nullopt});
         return debug_string(Statement(UnwindStatement{n(), "x", std::move(body)}));
     },
     "Unwind(UnwindStatement { expr: $N, alias: \"x\", body: Return { where_clause: Some($1), intermediate_clauses: [], "
     "return_clause: $R, $T } })"},
    {"return", [] { return debug_string(return_n()); }, "Return(ReturnStatement { return_clause: $R, $T })"},
    {"multi clause, every clause kind", [] { return debug_string(multi_clause_statement()); },
     "MultiClause(MultiClauseStatement { clauses: [Match { patterns: [], optional_patterns: [OptionalMatch { patterns: [$P], "
     "where_clause: None }], where_clause: None }, Create { patterns: [$P] }, Merge { pattern: $P, on_create: [], on_match: [] }, "
     "With(WithClause { items: [ReturnItem { expr: $N, alias: None }], distinct: false, order_by: [], skip: None, limit: None, "
     "where_clause: Some($1) }), Unwind(UnwindClause { expr: $N, alias: \"x\" }), Set { items: [Property(Assignment { "
     "variable: \"n\", property: \"x\", value: $1 })] }, Remove { items: [Label { variable: \"n\", labels: [\"A\"] }] }, "
     "Call { procedure_name: \"db.counts\", args: [], implicit_args: true, yield_items: Some([(\"nodes\", None), "
     "(\"edges\", Some(\"e\"))]), yield_star: false }, Delete { exprs: [$N], detach: false }], return_clause: None, $T })"},
    {"explain", [] { return debug_string(Statement(Statement::Explain{return_n()})); },
     "Explain(Return(ReturnStatement { return_clause: $R, $T }))"},
    {"union all", [] { return debug_string(Statement(Statement::Union{list_of<Statement>(return_n(), return_n()), true})); },
     "Union { statements: [Return(ReturnStatement { return_clause: $R, $T }), Return(ReturnStatement { return_clause: $R, "
     "$T })], all: true }"},
    {"drop index", [] { return debug_string(Statement(Statement::DropIndex{"Person", {"name"}})); },
     "DropIndex { label: \"Person\", properties: [\"name\"] }"},
    {"call",
     [] {
         // The fields are set by name and the rest keep their defaults, so implicit_args prints
         // false and yield_items None. YIELD * is the yield_star flag, not an entry in the item
         // list.
         Statement::Call call;
         call.procedure_name = "fts.search";
         call.args = exprs(str("Doc"), one());
         call.yield_star = true;
         call.return_clause = return_var("n");
         // Here the limit is held in a box, but boxing is not visible in the text: it prints
         // Some($1), just like the limit of WITH.
         call.limit = Box<Expr>(one());
         return debug_string(Statement(std::move(call)));
     },
     "Call { procedure_name: \"fts.search\", args: [Expr { kind: Literal(String(\"Doc\")), $S }, $1], implicit_args: false, "
     "yield_items: None, yield_star: true, return_clause: Some($R), order_by: [], skip: None, limit: Some($1) }"},
};

TEST(DebugText, EveryStatementForm) { check_cases(kStatementCases, std::size(kStatementCases)); }

// The input is an owning std::string because one case contains a NUL byte; the expected text can
// be a view since it always points at a literal.
struct QuoteCase {
    std::string text;
    std::string_view expected;  // the whole debug text of String(text)
};

TEST(DebugText, TextEscapes) {
    const QuoteCase cases[] = {
        {"\"\\\t'", R"(String("\"\\\t'"))"},
        {std::string("a\0b", 3), R"(String("a\0b"))"},
        {"line\r\nnext", R"(String("line\r\nnext"))"},
        {"a b", R"(String("a b"))"},
        {"\u00a0", R"(String("\u{a0}"))"},
        {"\u00e9", "String(\"\u00e9\")"},
        {"e\u0301", R"(String("e\u{301}"))"},
        {"\x7f", R"(String("\u{7f}"))"},
        {"\u200b", R"(String("\u{200b}"))"},
        {"\u2028", R"(String("\u{2028}"))"},
        {"\ue000", R"(String("\u{e000}"))"},
        {"\xcd\xb8", R"(String("\u{378}"))"},  // U+0378 is unassigned
        {"\U0001F600", "String(\"\U0001F600\")"},
    };
    for (const QuoteCase& c : cases) {
        // The trace shows the expected text because the input may hold control characters that
        // would garble the failure message.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(debug_string(LiteralValue(LiteralValue::String{c.text})), c.expected);
    }
    // Texts are escaped the same way wherever they appear, here in a map key and a label.
    std::vector<std::pair<std::string, Expr>> entries;
    // The key holds a quote and the label below a newline, so both escapes are checked outside a
    // string literal. This expected text uses $1, which is why it goes through expand() while the
    // table above does not.
    entries.emplace_back("k\"", one());
    EXPECT_EQ(debug_string(node(std::nullopt, {"L\n"}, props(std::move(entries)))),
              expand(R"(NodePattern { variable: None, labels: ["L\n"], properties: {"k\"": $1} })"));
}

// The expected text includes the F64(...) wrapper, and it is compared directly, without token
// expansion.
struct FloatCase {
    double value;
    std::string_view expected;
};

// Covers both notations and the points where they change. From 0.0001 up to just below 1e16 a
// number prints in plain decimal, with .0 added to whole numbers; outside that range it prints
// with an exponent that has no plus sign or padding. So 0.0001 stays plain and 1e-5 does not, and
// 9999999999999998.0, the largest double below 1e16, is plain while 1e16 is not.
TEST(DebugText, Floats) {
    const FloatCase cases[] = {
        {1.0, "F64(1.0)"},
        {0.1, "F64(0.1)"},
        {1e16, "F64(1e16)"},
        {1e-5, "F64(1e-5)"},
        {123.125, "F64(123.125)"},
        {0.0001, "F64(0.0001)"},
        {1.5e-5, "F64(1.5e-5)"},
        {DBL_MAX, "F64(1.7976931348623157e308)"},
        {9999999999999998.0, "F64(9999999999999998.0)"},
        {-2.5e20, "F64(-2.5e20)"},
        {0.0, "F64(0.0)"},
        {-0.0, "F64(-0.0)"},
        {std::nan(""), "F64(NaN)"},
        {std::numeric_limits<double>::infinity(), "F64(inf)"},
        {-std::numeric_limits<double>::infinity(), "F64(-inf)"},
    };
    // Comparing text and not values lets the table include NaN, which would never equal itself,
    // and lets it tell -0.0 from 0.0, which compare equal as doubles.
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(debug_string(LiteralValue(LiteralValue::F64{c.value})), c.expected);
    }
}

}  // namespace
}  // namespace quillmere::cypher::ast
