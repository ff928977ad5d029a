// Row estimates and EXPLAIN text over hand-built plans on a temp database whose labels, counts and indexes come
// from storage calls: the line of every operator kind, the missing-index hints, the rounding of estimates, reads
// that fail, and a plan at the height cap rendered on a small stack with one counter read per label.
#include "common/result_rows.h"
#include "cypher/planner/cost.h"

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "common/graph_test_util.h"
#include "cypher/ast/ast_builders.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/plan_support.h"
#include "stats/stats.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::cost {

using quillmere::testing::copied_rows;
namespace {

using namespace ast::testing;
using ir::OpPtr;
using ir::testing::build;
using ir::testing::scan;
using quillmere::testing::must;
using quillmere::testing::take;

// The expression of "RETURN <text>".
ast::Expr parse_expr(const std::string& text) {
    ast::Statement statement = take(parser::parse("RETURN " + text));
    // Cloned because `statement` is a local and takes its tree with it on return. Only the first
    // item is used.
    return statement.get<ast::ReturnStatement>().return_clause.items.at(0).expr.clone();
}

OpPtr single_row() { return build(ir::SingleRow{}); }
OpPtr filter(OpPtr input, const std::string& predicate) {
    return build(ir::Filter{std::move(input), parse_expr(predicate)});
}
OpPtr project(OpPtr input) {
    ir::Project op{std::move(input), {}, true};
    op.items.push_back(ast::ReturnItem{var("n"), std::nullopt});
    return build(std::move(op));
}
OpPtr expand(OpPtr input, std::vector<std::string> types, std::uint32_t min_hops, std::uint32_t max_hops) {
    ir::Expand op;
    op.input = std::move(input);
    op.src = "a";
    op.dst = "b";
    op.rel_types = std::move(types);
    op.min_hops = min_hops;
    op.max_hops = max_hops;
    // Exactly one hop is the fixed-length case; any other range, 2..2 included, makes the expand
    // variable-length.
    op.var_length = min_hops != 1 || max_hops != 1;
    return build(std::move(op));
}
// The estimate is left times right with no cap: 2 × 1000 for Person and Robot, and 5 × 10 where
// five rows each seek a list of unknown length.
OpPtr cross(OpPtr left, OpPtr right) { return build(ir::CrossProduct{std::move(left), std::move(right), false}); }
OpPtr index_lookup(std::vector<std::pair<std::string, ir::LookupKey>> keys) {
    ir::IndexLookup op{"Person", "n", {}, std::move(keys), std::nullopt};
    // Reads the names from op.keys, since `keys` has been moved from by now. Deriving them keeps
    // both lists the same length and in the same order.
    for (const auto& key : op.keys) op.index_properties.push_back(key.first);
    return build(std::move(op));
}
// A lookup of every node whose `name` is an element of `list`, a parameter's name or a written list.
OpPtr each_element_lookup(ir::LookupKey list) {
    std::vector<std::pair<std::string, ir::LookupKey>> keys;
    keys.emplace_back("name", std::move(list));
    ir::IndexLookup op{"Person", "n", {"name"}, std::move(keys), std::nullopt};
    // This flag turns "=" into "IN" in the rendered line, and the estimate from one row into one
    // per list element.
    op.seeks_each_element = true;
    return build(std::move(op));
}
ir::LookupKey literal_key(ast::LiteralValue value) { return ir::LookupKey{ir::LookupKey::Literal{std::move(value)}}; }
ir::LookupKey param_key(std::string name) { return ir::LookupKey{ir::LookupKey::Param{std::move(name)}}; }
// `keys` sets only how many grouping keys there are; they all read n, as the rendered line shows
// just their number. The estimate asks whether there are any: none gives 1 row, otherwise half the
// input but at least 1, so 1000 rows become 500 and a single row stays 1.
OpPtr aggregate(OpPtr input, std::size_t keys) {
    ir::Aggregate op{std::move(input), {}, {}};
    for (std::size_t i = 0; i < keys; ++i) op.group_keys.push_back(var("n"));
    op.aggregates.push_back(ir::AggregateExpr{var("n"), std::nullopt, std::nullopt, "count", std::nullopt, false, ir::AggregateFunction::Count});
    return build(std::move(op));
}
OpPtr create_node(std::vector<std::string> labels, std::optional<std::string> variable) {
    return build(ir::CreateNode{std::move(labels), std::move(variable), {}});
}
OpPtr create_edge() { return build(ir::CreateEdge{"a", "b", "KNOWS", std::nullopt, {}}); }
// Collects plans into a vector by moving them. A braced vector initialiser would have to copy its
// elements out of the initializer list.
template <class... Ops>
std::vector<OpPtr> ops(Ops... items) {
    std::vector<OpPtr> out;
    (out.push_back(std::move(items)), ...);
    return out;
}

// The text of an empty span. Nodes built by hand have no place in a query, and a Delete line
// prints its expressions in debug form, span included.
const std::string kSpan = "span: Span { start: 0, end: 0, line: 0, col: 0 }";

// Person holds 2 nodes, Five 5, Seven 7; no other label has a counter.
class CostTest : public quillmere::testing::GraphTest {
  protected:
    void SetUp() override {
        // The counts are chosen for the expectations below: they add up to 14 for a scan of every
        // node, and half of 5 and of 7 are 2.5 and 3.5, one tie that rounds down and one that
        // rounds up. Changing a count changes many expected texts.
        add_nodes("Person", 2);
        add_nodes("Five", 5);
        add_nodes("Seven", 7);
    }

    // Goes through the storage call, which keeps the label counter in step with the nodes. The
    // estimates read that counter and do not count nodes.
    void add_nodes(const std::string& label, int count) {
        for (int i = 0; i < count; ++i) take(storage::node::create_node(conn(), std::vector<std::string>{label}, {}));
    }

    std::string render(const ir::LogicalOp& plan) {
        std::vector<quillmere::testing::Row> rows = copied_rows(format_explain(conn(), plan));
        EXPECT_EQ(rows.size(), 1u);
        // The EXPECT above does not stop the function, so this return keeps rows[0] from being
        // read in an empty vector. The empty string then fails the caller's comparison as well.
        if (rows.size() != 1) return "";
        EXPECT_EQ(rows[0].size(), 1u);
        const types::Value* text = rows[0].get("plan");
        if (text == nullptr || text->if_string() == nullptr) {
            ADD_FAILURE() << "no text column \"plan\"";
            return "";
        }
        return *text->if_string();
    }
};

// Holds a function that builds the plan, not the plan itself. The building then happens inside the
// loop, under the trace naming the case, and the table does not have to hold plans.
struct RenderCase {
    const char* what;
    std::function<OpPtr()> build;
    std::string want;
};

// One line per operator: every text of the operator table, with each estimate rule on the same lines.
TEST_F(CostTest, EveryOperatorLine) {
    // The figures come from a few fixed rules. A Filter keeps 0.3 of its input, Distinct half,
    // Unwind triples it, and a full-text lookup counts as 10 rows. Skip subtracts but stops at 0,
    // so 2 rows minus 3 print as 0; Limit takes the smaller of its number and its input, even at
    // the largest unsigned 64-bit value. Union adds its branches, allShortestPaths doubles its
    // input, and writes such as Create and SetProperty count as 1 row whatever feeds them.
    const RenderCase kCases[] = {
        {"single row", single_row, "SingleRow (est. 1 rows)"},
        {"scan", [] { return scan("Person", "n"); }, "Scan :Person AS n (est. 2 rows)"},
        {"scan of a label without nodes", [] { return scan("Robot", "r"); }, "Scan :Robot AS r (est. 1000 rows)"},
        // Every node: the sum of the label counters (2 + 5 + 7), not the unknown label's 1000.
        {"scan of every node", [] { return scan("", "m"); }, "Scan : AS m (est. 14 rows)"},
        {"id lookup", [] { return build(ir::IdLookup{"n", i64(5)}); },
         "IdLookup id(n) = 5 (est. 1 rows)"},
        // A key computed from the row around it, as written.
        {"id lookup by an expression", [] { return build(ir::IdLookup{"g", parse_expr("id(f)")}); },
         "IdLookup id(g) = id(f) (est. 1 rows)"},
        {"index lookup on literals",
         [] {
             // One key per literal kind, since their values are printed in debug form:
             // String("Ann") and not 'Ann'. The estimate is 1 row however many keys there are, a
             // null key included.
             std::vector<std::pair<std::string, ir::LookupKey>> keys;
             keys.emplace_back("name", literal_key(ast::LiteralValue::String{"Ann"}));
             keys.emplace_back("age", literal_key(ast::LiteralValue::I64{30}));
             keys.emplace_back("gone", literal_key(ast::LiteralValue::Null{}));
             keys.emplace_back("ok", literal_key(ast::LiteralValue::Bool{true}));
             return index_lookup(std::move(keys));
         },
         "IndexLookup :Person.(name = String(\"Ann\"), age = I64(30), gone = Null, ok = Bool(true)) AS n "
         "(est. 1 rows)"},
        {"composite index lookup",
         [] {
             std::vector<std::pair<std::string, ir::LookupKey>> keys;
             keys.emplace_back("name", literal_key(ast::LiteralValue::String{"Ann"}));
             keys.emplace_back("age", literal_key(ast::LiteralValue::I64{30}));
             return index_lookup(std::move(keys));
         },
         "IndexLookup :Person.(name = String(\"Ann\"), age = I64(30)) AS n (est. 1 rows)"},
        {"index lookup on a parameter",
         [] {
             // A parameter is printed by name. The renderer is given no parameter values, so it
             // could not show one.
             std::vector<std::pair<std::string, ir::LookupKey>> keys;
             keys.emplace_back("name", param_key("p"));
             return index_lookup(std::move(keys));
         },
         "IndexLookup :Person.(name = $p) AS n (est. 1 rows)"},
        // One node per element of the list it seeks: those a written list holds but nulls and repeats, 10 for any
        // other list.
        {"index lookup of each element of a parameter",
         [] { return each_element_lookup(param_key("names")); },
         "IndexLookup :Person.(name IN $names) AS n (est. 10 rows)"},
        {"index lookup of each element of a written list",
         [] { return each_element_lookup(ir::LookupKey{ir::LookupKey::Expression{parse_expr("['a', 'b', 'c']")}}); },
         "IndexLookup :Person.(name IN ['a', 'b', 'c']) AS n (est. 3 rows)"},
        {"index lookup of each element of a written list with nulls and repeats",
         [] {
             // Of six elements three count: null is dropped, and so are the second $a and the
             // second 'b', leaving $a, 'b' and $c. Repeats are told apart as written, so $a and $c
             // count twice even if they hold the same value at run time.
             return each_element_lookup(
                 ir::LookupKey{ir::LookupKey::Expression{parse_expr("[$a, 'b', null, $a, 'b', $c]")}});
         },
         "IndexLookup :Person.(name IN [$a, 'b', null, $a, 'b', $c]) AS n (est. 3 rows)"},
        {"index lookup of each element of an empty list",
         [] { return each_element_lookup(ir::LookupKey{ir::LookupKey::Expression{parse_expr("[]")}}); },
         "IndexLookup :Person.(name IN []) AS n (est. 0 rows)"},
        {"index lookup of each element of a bound list",
         [] { return cross(scan("Five", "m"), each_element_lookup(ir::LookupKey{ir::LookupKey::Expression{parse_expr("m.names")}})); },
         "CrossProduct (est. 50 rows)\n  Scan :Five AS m (est. 5 rows)\n  IndexLookup :Person.(name IN m.names) AS n (est. 10 rows)"},
        {"full-text lookup",
         [] { return build(ir::FullTextLookup{"Doc", "d", "body", str("x"), std::nullopt, 0, false}); },
         "FullTextLookup :Doc.body AS d (est. 10 rows)"},
        {"expand", [] { return expand(scan("Person", "a"), {"KNOWS"}, 1, 1); },
         "Expand (a)-[:KNOWS*1..1]->(b) (est. 10 rows)\n  Scan :Person AS a (est. 2 rows)"},
        {"expand of two types", [] { return expand(single_row(), {"KNOWS", "LIKES"}, 2, 5); },
         "Expand (a)-[:KNOWS|LIKES*2..5]->(b) (est. 3900 rows)\n  SingleRow (est. 1 rows)"},
        {"untyped expand", [] { return expand(single_row(), {}, 1, 1); },
         "Expand (a)-[:**1..1]->(b) (est. 5 rows)\n  SingleRow (est. 1 rows)"},
        {"cross product, left first", [] { return cross(scan("Person", "x"), scan("Robot", "y")); },
         "CrossProduct (est. 2000 rows)\n  Scan :Person AS x (est. 2 rows)\n  Scan :Robot AS y (est. 1000 rows)"},
        {"filter", [] { return filter(scan("Robot", "r"), "r.x > 1"); },
         "Filter (est. 300 rows)\n  Scan :Robot AS r (est. 1000 rows)"},
        {"project", [] { return project(scan("Person", "n")); },
         "Project (est. 2 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"aggregate without keys", [] { return aggregate(scan("Robot", "n"), 0); },
         "Aggregate (keys=0, aggs=1) (est. 1 rows)\n  Scan :Robot AS n (est. 1000 rows)"},
        {"aggregate with keys", [] { return aggregate(scan("Robot", "n"), 2); },
         "Aggregate (keys=2, aggs=1) (est. 500 rows)\n  Scan :Robot AS n (est. 1000 rows)"},
        {"aggregate with keys, at least one row", [] { return aggregate(single_row(), 1); },
         "Aggregate (keys=1, aggs=1) (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"sort", [] { return build(ir::Sort{scan("Person", "n"), {}}); },
         "Sort (est. 2 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"distinct", [] { return build(ir::Distinct{scan("Robot", "n")}); },
         "Distinct (est. 500 rows)\n  Scan :Robot AS n (est. 1000 rows)"},
        {"skip past the input", [] { return build(ir::Skip{scan("Person", "n"), 3}); },
         "Skip 3 (est. 0 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"skip", [] { return build(ir::Skip{scan("Robot", "n"), 1}); },
         "Skip 1 (est. 999 rows)\n  Scan :Robot AS n (est. 1000 rows)"},
        {"limit below the input", [] { return build(ir::Limit{scan("Robot", "n"), 5}); },
         "Limit 5 (est. 5 rows)\n  Scan :Robot AS n (est. 1000 rows)"},
        {"limit above the input", [] { return build(ir::Limit{scan("Person", "n"), 18446744073709551615u}); },
         "Limit 18446744073709551615 (est. 2 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"create node", [] { return create_node({"A", "B"}, "x"); }, "CreateNode :A:B AS x (est. 1 rows)"},
        {"create node without a variable", [] { return create_node({"A"}, std::nullopt); },
         "CreateNode :A AS _ (est. 1 rows)"},
        {"create edge", create_edge, "CreateEdge (a)-[:KNOWS]->(b) (est. 1 rows)"},
        {"create over the single row",
         [] { return build(ir::Create{single_row(), ops(create_node({"A"}, "a"), create_edge())}); },
         "Create (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"create shows its input only",
         [] { return build(ir::Create{scan("Person", "n"), ops(create_node({"A"}, "a"))}); },
         "Create (est. 1 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"detach delete", [] { return build(ir::Delete{scan("Person", "n"), exprs(var("n"), var("m")), true}); },
         "DETACH Delete [Expr { kind: Variable(\"n\"), " + kSpan + " }, Expr { kind: Variable(\"m\"), " + kSpan +
             " }] (est. 1 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"delete", [] { return build(ir::Delete{single_row(), exprs(var("n")), false}); },
         "Delete [Expr { kind: Variable(\"n\"), " + kSpan + " }] (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"set property", [] { return build(ir::SetProperty{scan("Person", "n"), {}}); },
         "SetProperty (est. 1 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"set label", [] { return build(ir::SetLabel{single_row(), "n", {"A", "B"}}); },
         "SetLabel n:A:B (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"set properties", [] { return build(ir::SetProperties{single_row(), "n", var("m"), false}); },
         "SetProperties n = (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"merge properties", [] { return build(ir::SetProperties{single_row(), "n", var("m"), true}); },
         "SetProperties n += (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"remove", [] { return build(ir::Remove{single_row(), {}}); },
         "Remove (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"merge over the single row", [] { return build(ir::Merge{single_row(), {}, {}, {}}); },
         "Merge (est. 1 rows)\n  SingleRow (est. 1 rows)"},
        {"merge", [] { return build(ir::Merge{scan("Person", "n"), {}, {}, {}}); },
         "Merge (est. 1 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"materialize path", [] { return build(ir::MaterializePath{scan("Person", "n"), "p", {"n"}, {}}); },
         "MaterializePath (est. 2 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"correlated join", [] { return build(ir::CorrelatedJoin{scan("Person", "a"), scan("Five", "b"), true}); },
         "CorrelatedJoin (est. 10 rows)\n  Scan :Person AS a (est. 2 rows)\n  Scan :Five AS b (est. 5 rows)"},
        {"left outer join",
         [] { return build(ir::LeftOuterJoin{scan("Person", "a"), scan("Robot", "b"), {"b"}, std::nullopt}); },
         "LeftOuterJoin (est. 2 rows)\n  Scan :Person AS a (est. 2 rows)\n  Scan :Robot AS b (est. 1000 rows)"},
        {"unwind", [] { return build(ir::Unwind{scan("Person", "n"), var("xs"), "x"}); },
         "Unwind AS x (est. 6 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"call over its input", [] { return build(ir::Call{scan("Person", "n"), "db.labels", {}, {}, false}); },
         "Call db.labels (est. 2 rows)\n  Scan :Person AS n (est. 2 rows)"},
        {"shortest path", [] { return build(ir::ShortestPath{scan("Person", "a"), "a", "b", "p", {}, 5, false, ast::RelDirection::Outgoing}); },
         "shortestPath (a)->(b) AS p (est. 2 rows)\n  Scan :Person AS a (est. 2 rows)"},
        {"all shortest paths",
         [] { return build(ir::ShortestPath{scan("Person", "a"), "a", "b", "p", {"KNOWS"}, 5, true, ast::RelDirection::Undirected}); },
         "allShortestPaths (a)->(b) AS p (est. 4 rows)\n  Scan :Person AS a (est. 2 rows)"},
        {"union", [] { return build(ir::Union{ops(scan("Person", "n"), scan("Robot", "n"), single_row()), false}); },
         "UNION (3 branches) (est. 1003 rows)\n  Scan :Person AS n (est. 2 rows)\n"
         "  Scan :Robot AS n (est. 1000 rows)\n  SingleRow (est. 1 rows)"},
        {"union all", [] { return build(ir::Union{ops(scan("Five", "n"), scan("Seven", "n")), true}); },
         "UNION ALL (2 branches) (est. 12 rows)\n  Scan :Five AS n (est. 5 rows)\n  Scan :Seven AS n (est. 7 rows)"},
        {"create index", [] { return build(ir::CreateIndex{"Person", {"name", "age"}}); },
         "CreateIndex :Person(name, age) (est. 1 rows)"},
        {"drop index", [] { return build(ir::DropIndex{"Person", {"name"}}); },
         "DropIndex :Person(name) (est. 1 rows)"},
        {"nested depth",
         [] { return project(build(ir::Limit{filter(expand(scan("Seven", "a"), {"R"}, 1, 3), "b.x > 1"), 4})); },
         "Project (est. 4 rows)\n  Limit 4 (est. 4 rows)\n    Filter (est. 326 rows)\n"
         "      Expand (a)-[:R*1..3]->(b) (est. 1085 rows)\n        Scan :Seven AS a (est. 7 rows)"},
    };
    for (const RenderCase& c : kCases) {
        SCOPED_TRACE(c.what);
        OpPtr plan = c.build();
        // The whole text is compared, so indentation is checked too: two spaces per level, with a
        // left input printed before a right one.
        EXPECT_EQ(render(*plan), c.want);
    }
}

// The two texts of the plan a WHERE on `n.name = 'Ann'` gets without and with an index on :Person(name).
TEST_F(CostTest, ScanFilterHintThenIndexLookup) {
    // Rendered twice, before and after the index exists. The plan is the same object both times,
    // so a changed text shows that the indexes are read from the database at render time and are
    // not remembered in the plan. The estimate is 2 × 0.3 = 0.6, printed as 1.
    OpPtr scanned = project(filter(scan("Person", "n"), "n.name = 'Ann'"));
    EXPECT_EQ(render(*scanned),
              "Project (est. 1 rows)\n"
              "  Filter (est. 1 rows)\n"
              "    (hint: no index on :Person(name); consider `db.execute(\"CREATE INDEX ON :Person(name)\")` to "
              "turn this Scan+Filter into an IndexLookup)\n"
              "    Scan :Person AS n (est. 2 rows)");

    must(storage::index::create_composite_index(conn(), "Person", std::vector<std::string>{"name"}));
    std::vector<std::pair<std::string, ir::LookupKey>> keys;
    keys.emplace_back("name", literal_key(ast::LiteralValue::String{"Ann"}));
    // The lookup plan has to be built by hand: rendering prints the tree it is given and does not
    // turn a Scan and Filter into a lookup, even when a fitting index exists.
    OpPtr indexed = project(index_lookup(std::move(keys)));
    EXPECT_EQ(render(*indexed),
              "Project (est. 1 rows)\n"
              "  IndexLookup :Person.(name = String(\"Ann\")) AS n (est. 1 rows)");
    // The same Scan+Filter no longer gets a hint once the index exists.
    EXPECT_EQ(render(*scanned), "Project (est. 1 rows)\n  Filter (est. 1 rows)\n    Scan :Person AS n (est. 2 rows)");
}

// `hinted` is what remains of the predicate's equalities after dropping properties covered by an
// index, removing repeats and sorting.
struct HintCase {
    std::string predicate;
    std::vector<std::vector<std::string>> indexes;  // of the case's own label
    std::vector<std::string> hinted;                // properties, in the order their lines stand
};

// Which properties of a Filter over a labelled Scan get a hint line.
TEST_F(CostTest, MissingIndexHints) {
    // Only equalities between a property of the scanned variable and a literal count, on either
    // side of the sign and joined by AND alone. The row with indexes on x and c shows all steps:
    // the walk finds c, b, a, b; c is covered, the second b is a repeat, and sorting gives a, b. A
    // parameter gets no hint, but a null literal does. An OR or NOT hides what is below it, so n.a
    // = 1 AND (n.b = 2 OR n.c = 3) hints at a only.
    const HintCase kCases[] = {
        {"n.name = 'Ann'", {}, {"name"}},
        {"n.name = 'Ann'", {{"name"}}, {}},
        {"n.age = 30", {{"name", "age"}}, {}},  // the second property of a composite index counts as covered
        {"n.name = 'Ann' AND n.age = 30", {{"name", "age"}}, {}},
        {"n.a = 1 AND n.a = 2", {}, {"a"}},
        {"n.a = $p", {}, {}},
        {"1 = n.a", {}, {"a"}},
        {"n.a = null", {}, {"a"}},
        {"n.c = 1 AND n.b = 2 AND n.a = 3 AND n.b = 4", {{"x"}, {"c"}}, {"a", "b"}},
        {"(n.d = 1 AND n.c = 2) AND (n.b = 3 AND (n.a = 4 AND n.z > 1))", {}, {"a", "b", "c", "d"}},
        {"n.a = 1 OR n.b = 2", {}, {}},
        {"NOT n.a = 1", {}, {}},
        {"n.a = 1 AND (n.b = 2 OR n.c = 3)", {}, {"a"}},
        {"m.a = 1", {}, {}},
        {"n.a = n.b", {}, {}},
        {"n.a = 1 + 1", {}, {}},
        {"n.a <> 1 AND n.b >= 2", {}, {}},
        {"n.b = 'x' AND n.B = 1 AND n.a = 2", {}, {"B", "a", "b"}},  // byte order
    };
    int label_number = 0;
    for (const HintCase& c : kCases) {
        SCOPED_TRACE(c.predicate);
        // A fresh label per case keeps the indexes made for one row from covering properties of
        // the next.
        const std::string label = "L" + std::to_string(label_number++);
        add_nodes(label, 2);
        for (const auto& properties : c.indexes) must(storage::index::create_composite_index(conn(), label, properties));
        std::vector<std::string> lines;
        OpPtr plan = filter(scan(label, "n"), c.predicate);
        // Starts at depth 1, so the lines are indented by two spaces from the beginning. This
        // checks that a hint takes its indentation from the depth passed in: four spaces here,
        // level with the Scan.
        format_plan_tree(conn(), *plan, 1, lines);
        std::vector<std::string> want{"  Filter (est. 1 rows)"};
        // Hints stand between the Filter and its Scan, one line per property.
        for (const std::string& property : c.hinted) {
            const std::string on = ":" + label + "(" + property + ")";
            want.push_back("    (hint: no index on " + on + "; consider `db.execute(\"CREATE INDEX ON " + on +
                           "\")` to turn this Scan+Filter into an IndexLookup)");
        }
        want.push_back("    Scan :" + label + " AS n (est. 2 rows)");
        EXPECT_EQ(lines, want);
    }
}

// Only a Filter directly over a Scan of a non-empty label gets hints.
TEST_F(CostTest, HintsOnlyOverLabelledScans) {
    // Each of these predicates has an equality that would earn a hint directly over a labelled
    // scan. An empty label means every node and leaves no label to index; the other two have an
    // operator between the Filter and the Scan. In the last case the estimates are 2 × 0.3 = 0.6
    // and then 0.6 × 0.3 = 0.18, printed as 1 and 0.
    const RenderCase kCases[] = {
        {"scan of every node", [] { return filter(scan("", "n"), "n.a = 1"); },
         "Filter (est. 4 rows)\n  Scan : AS n (est. 14 rows)"},
        {"filter over an expand", [] { return filter(expand(scan("Person", "a"), {}, 1, 1), "a.x = 1"); },
         "Filter (est. 3 rows)\n  Expand (a)-[:**1..1]->(b) (est. 10 rows)\n    Scan :Person AS a (est. 2 rows)"},
        {"filter over a filter", [] { return filter(filter(scan("Person", "n"), "n.x > 1"), "n.a = 1"); },
         "Filter (est. 0 rows)\n  Filter (est. 1 rows)\n    Scan :Person AS n (est. 2 rows)"},
    };
    for (const RenderCase& c : kCases) {
        SCOPED_TRACE(c.what);
        OpPtr plan = c.build();
        EXPECT_EQ(render(*plan), c.want);
    }
}

struct EqCase {
    std::string predicate;
    std::vector<std::string> want;
};

// The keys in walk order, repeats kept: sorting and dropping repeats is the hint's business.
TEST(CollectEqProperties, WalkOrder) {
    // The same equality rules as for the hints, seen before sorting: n.b = 1 AND n.a = 2 AND n.b =
    // 3 gives b, a, b. In the fifth row only n.a counts, since $p is a parameter and m.c a
    // property of another variable. IN is not an equality, even over a list of one element.
    const EqCase kCases[] = {
        {"n.a = 1", {"a"}},
        {"1 = n.a", {"a"}},
        {"n.b = 1 AND n.a = 2 AND n.b = 3", {"b", "a", "b"}},
        {"n.c = 1 AND (n.b = 2 AND n.a = 3)", {"c", "b", "a"}},
        {"n.a = 'x' AND n.b = $p AND n.c = m.c", {"a"}},
        {"n.a = 1 OR n.b = 2", {}},
        {"n.a = n.b", {}},
        {"n.a IN [1]", {}},
        {"m.a = 1", {}},
        {"n.a = [1]", {}},  // a list expression is no literal
    };
    for (const EqCase& c : kCases) {
        SCOPED_TRACE(c.predicate);
        // The function adds to the vector it is given. The first entry checks that it neither
        // clears nor overwrites what is there.
        std::vector<std::string> got{"kept"};
        collect_eq_properties(parse_expr(c.predicate), "n", got);
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(got, want);
    }
}

// An AND chain far deeper than any parse is walked on a heap list, on a small stack.
TEST(CollectEqProperties, DeepChainOnSmallStack) {
    // On a 512 KiB stack, 50,000 levels leave about 10 bytes per level, so a walk that recursed
    // once per AND could not finish.
    constexpr int kOperands = 50'000;
    test_support::run_with_stack(512 * 1024, [] {
        ast::Expr chain = bin(prop("n", "k0"), ast::BinOp::Eq, i64(0));
        for (int i = 1; i < kOperands; ++i) {
            const std::string key = std::string("k").append(std::to_string(i));
            // The chain so far becomes the left child, so the tree gets one level deeper per round
            // and k0 ends up at the bottom. The walk must still report k0 first. The literal
            // stands on the left here, which puts the reversed form of the equality through the
            // long chain too. `chain` is also destroyed on the small stack, so freeing the tree
            // has to manage within it as well.
            chain = bin(std::move(chain), ast::BinOp::And, bin(i64(i), ast::BinOp::Eq, prop("n", key)));
        }
        std::vector<std::string> got;
        collect_eq_properties(chain, "n", got);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kOperands));
        EXPECT_EQ(got.front(), "k0");
        EXPECT_EQ(got.back(), "k" + std::to_string(kOperands - 1));
    });
}

struct EstimateTextCase {
    double rows;
    std::string want;
};

TEST(FormatEstimate, NearestWithHalvesToEven) {
    // Ties go to the even neighbour: 0.5 and 2.5 round down, 1.5 and 3.5 round up. The values on
    // both sides of 2.5 are its nearest doubles and are no ties, so a comparison with a tolerance
    // would get them wrong. Adding one half and cutting off the fraction fails at
    // 4503599627370497, where the sum is itself rounded and gives ...498. Negative zero prints
    // without its sign.
    const EstimateTextCase kCases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.4, "0"},
        {0.5, "0"},
        {0.6, "1"},
        {1.5, "2"},
        {2.5, "2"},
        {3.5, "4"},
        {2.4999999999999996, "2"},
        {2.5000000000000004, "3"},
        {1002.0, "1002"},
        {4503599627370497.0, "4503599627370497"},  // 2^52 + 1: every double from here on is a whole number
        {1e20, "100000000000000000000"},
        {1.8446744073709552e19, "18446744073709551616"},  // past the largest unsigned 64-bit value
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const EstimateTextCase& c : kCases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(format_estimate(c.rows), c.want);
    }
}

// Halves, infinities and NaN as a plan produces them.
TEST_F(CostTest, RoundingAndNonFiniteEstimatesInPlans) {
    OpPtr five = build(ir::Distinct{scan("Five", "n")});    // 2.5
    OpPtr seven = build(ir::Distinct{scan("Seven", "n")});  // 3.5
    EXPECT_EQ(render(*five), "Distinct (est. 2 rows)\n  Scan :Five AS n (est. 5 rows)");
    EXPECT_EQ(render(*seven), "Distinct (est. 4 rows)\n  Scan :Seven AS n (est. 7 rows)");
    // The estimate itself keeps its fraction; rounding happens only when a line is written.
    // Operators above would otherwise multiply rounded figures.
    EXPECT_DOUBLE_EQ(estimate_rows(conn(), *five), 2.5);

    // 1000^103 is past the largest double.
    OpPtr huge = scan("Robot", "r0");
    // Starts with one scan and adds 102, so 103 scans of 1000 rows are multiplied: 10^309, where a
    // double ends near 1.8 × 10^308.
    for (int i = 1; i < 103; ++i) {
        huge = cross(std::move(huge), scan("Robot", std::string("r").append(std::to_string(i))));
    }
    EXPECT_TRUE(std::isinf(estimate_rows(conn(), *huge)));
    std::vector<std::string> lines;
    format_plan_tree(conn(), *huge, 0, lines);
    // 102 cross products and 103 scans make 205 lines. The left side is printed first, so lines[1]
    // is the product of the first 102 scans, 10^306, which is still finite.
    ASSERT_EQ(lines.size(), 205u);
    EXPECT_EQ(lines[0], "CrossProduct (est. inf rows)");
    // 1000^102 prints every one of its 307 digits, never an exponent nor a value clamped to an integer type.
    const std::string head = "  CrossProduct (est. 1000000000000000";
    // Only the leading digits are compared. The product is rounded along the way, so the digits
    // further back are those of the nearest double reached and not all zeros; the next check
    // covers the length.
    EXPECT_TRUE(lines[1].starts_with(head)) << lines[1];
    EXPECT_EQ(lines[1].size(), std::string("  CrossProduct (est. ").size() + 307 + std::string(" rows)").size());

    // No rows times infinitely many.
    OpPtr none_times_huge = cross(build(ir::Skip{single_row(), 5}), std::move(huge));
    // Skip 5 over one row gives 0, and in floating point 0 times infinity is NaN, not 0.
    EXPECT_TRUE(std::isnan(estimate_rows(conn(), *none_times_huge)));
    // format_plan_tree appends, so the lines of the previous plan have to go before the indices
    // below mean anything.
    lines.clear();
    format_plan_tree(conn(), *none_times_huge, 0, lines);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "CrossProduct (est. NaN rows)");
    EXPECT_EQ(lines[1], "  Skip 5 (est. 0 rows)");
    EXPECT_EQ(lines[3], "  CrossProduct (est. inf rows)");
}

TEST_F(CostTest, ExplainIsOneRowWithoutTrailingBreak) {
    OpPtr plan = cross(scan("Person", "x"), scan("Robot", "y"));
    std::vector<quillmere::testing::Row> rows = copied_rows(format_explain(conn(), *plan));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].fields().size(), 1u);
    EXPECT_EQ(rows[0].fields()[0].first, "plan");
    const std::string* text = rows[0].fields()[0].second.if_string();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "CrossProduct (est. 2000 rows)\n  Scan :Person AS x (est. 2 rows)\n  Scan :Robot AS y (est. 1000 rows)");
}

// While it lives, SQLite refuses to prepare statements that read one of the listed tables or run a PRAGMA
// (with `pragmas`), so the storage calls that need them fail.
class Deny {
  public:
    Deny(storage::sqlite::Connection& conn, std::vector<std::string> tables, bool pragmas)
        : db_(conn.handle()), tables_(std::move(tables)), pragmas_(pragmas) {
        // SQLite keeps one authorizer per connection and a new one replaces the old. Two Deny
        // objects on one connection would therefore not add up, and the end of the second would
        // lift the first. The callback gets `this`, so the object must stay where it is, hence the
        // deleted copies.
        sqlite3_set_authorizer(db_, &Deny::authorize, this);
    }
    ~Deny() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
    Deny(const Deny&) = delete;
    Deny& operator=(const Deny&) = delete;

  private:
    static int authorize(void* self_pointer, int action, const char* table, const char*, const char*, const char*) {
        const auto* self = static_cast<Deny*>(self_pointer);
        // SQLITE_DENY makes preparing the statement fail with an error. SQLITE_IGNORE would let a
        // read go through with null in place of the column, which is a different case from a
        // failed read.
        if (action == SQLITE_PRAGMA && self->pragmas_) return SQLITE_DENY;
        if (action != SQLITE_READ || table == nullptr) return SQLITE_OK;
        for (const std::string& denied : self->tables_) {
            if (denied == table) return SQLITE_DENY;
        }
        return SQLITE_OK;
    }
    sqlite3* db_;
    std::vector<std::string> tables_;
    bool pragmas_;
};

// A counter that cannot be read counts as 1000 rows; an index list that cannot be read as no index.
TEST_F(CostTest, FailedReadsNeverFail) {
    must(storage::index::create_composite_index(conn(), "Person", std::vector<std::string>{"name"}));
    OpPtr plan = filter(scan("Person", "n"), "n.name = 'Ann'");
    // The normal state, for comparison: the counter says 2 and the index on name keeps the hint
    // away. The two blocks below each take away one of these reads.
    EXPECT_EQ(render(*plan), "Filter (est. 1 rows)\n  Scan :Person AS n (est. 2 rows)");
    {
        Deny deny(conn(), {"metadata"}, false);
        // Makes sure the denial works before relying on it. If the counter could still be read,
        // the estimates below would say nothing about failed reads.
        Result<std::uint64_t> count = stats::get_label_count(conn(), "Person");
        EXPECT_TRUE(!count.ok() || *count == 0) << "the counter read was not stopped";
        // 1000 × 0.3 = 300. There is still no hint, as the index list can be read while only the
        // counter table is denied.
        EXPECT_EQ(render(*plan), "Filter (est. 300 rows)\n  Scan :Person AS n (est. 1000 rows)");
    }
    {
        Deny deny(conn(), {"sqlite_master", "sqlite_schema"}, true);
        EXPECT_FALSE(storage::index::list_indexes_for_label(conn(), "Person").ok()) << "the catalogue read did not fail";
        // The hint appears although the index exists, because a failed listing counts as an empty
        // one. The counter is readable again, so the scan is back at 2 rows.
        EXPECT_EQ(render(*plan),
                  "Filter (est. 1 rows)\n"
                  "  (hint: no index on :Person(name); consider `db.execute(\"CREATE INDEX ON :Person(name)\")` to "
                  "turn this Scan+Filter into an IndexLookup)\n"
                  "  Scan :Person AS n (est. 2 rows)");
    }
}

// Counts, per label, the counter reads the connection runs while it lives.
class CounterReadLog {
  public:
    explicit CounterReadLog(storage::sqlite::Connection& conn) : db_(conn.handle()) {
        // SQLITE_TRACE_STMT reports a statement when it starts to run, so a prepared statement
        // that is reused is counted at every run. As with Deny, the callback holds a pointer to
        // this object, which is why it cannot be copied.
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &CounterReadLog::on_statement, this);
    }
    // An empty event mask with a null callback switches tracing off, so nothing calls into the
    // object after its end.
    ~CounterReadLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    CounterReadLog(const CounterReadLog&) = delete;
    CounterReadLog& operator=(const CounterReadLog&) = delete;

    const std::map<std::string, int>& reads() const { return reads_; }

  private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        // The expanded text has the bound values written in. The label is part of a bound key, so
        // the plain SQL would not tell which counter was read. SQLite allocates this string, and
        // it must go back through sqlite3_free; the result is null when it runs out of memory or
        // the text is too long.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql == nullptr) return 0;
        const std::string text(sql);
        sqlite3_free(sql);
        // Has to match the SQL of the counter read letter for letter. If that statement is
        // reworded, nothing is counted any more and the tests that compare reads() fail with empty
        // maps.
        const std::string head = "SELECT value FROM metadata WHERE key = 'stats:label_count:";
        if (text.starts_with(head) && text.ends_with("'")) {
            // Cuts off the head and the closing quote: a text ending in "label_count:Person'"
            // counts for "Person".
            ++static_cast<CounterReadLog*>(self)->reads_[text.substr(head.size(), text.size() - head.size() - 1)];
        }
        return 0;
    }
    sqlite3* db_;
    std::map<std::string, int> reads_;
};

// Estimates read only the counters they depend on (not the right side of an outer join); rendering reads those of
// every Scan it shows, a call's input included.
TEST_F(CostTest, CounterReadsFollowWhatIsEstimatedAndShown) {
    using Reads = std::map<std::string, int>;
    OpPtr outer = build(ir::LeftOuterJoin{scan("Person", "a"), scan("Five", "b"), {"b"}, std::nullopt});
    OpPtr call = build(ir::Call{scan("Seven", "n"), "db.labels", {}, {}, false});
    {
        CounterReadLog log(conn());
        EXPECT_EQ(estimate_rows(conn(), *outer), 2.0);
        // An outer join is estimated at the rows of its left side, so Five on the right is not
        // read at all.
        EXPECT_EQ(log.reads(), (Reads{{"Person", 1}}));
    }
    {
        CounterReadLog log(conn());
        std::vector<std::string> lines;
        format_plan_tree(conn(), *outer, 0, lines);
        format_plan_tree(conn(), *call, 0, lines);
        // Person is needed for the join's line and again for its Scan, yet is read once. Five is
        // read now because its Scan is shown. Seven belongs to the second plan and appears for the
        // Call's input.
        EXPECT_EQ(log.reads(), (Reads{{"Five", 1}, {"Person", 1}, {"Seven", 1}}));
    }
}

// A plan as tall as a plan may be renders on a 512 KiB stack, estimating each operator once and reading each
// label's counter once, where estimating every line's subtree afresh would read them half a million times.
TEST_F(CostTest, PlanAtTheHeightCapReadsEachLabelOnce) {
    const std::string labels[] = {"Person", "Five", "Seven"};
    const std::map<std::string, double> counts{{"Person", 2.0}, {"Five", 5.0}, {"Seven", 7.0}};
    // A left-deep chain of cross products, each with a Filter over a Scan on its right; `want` follows the
    // estimate by the table (left × right, Filter = Scan × 0.3).
    OpPtr plan = scan("Person", "v0");
    double want = 2.0;
    std::size_t crosses = 0;
    // Stops exactly at the cap, one cross product per round. `crosses` trails i by one inside the
    // loop, so after it the last right-hand scan has the number `crosses`.
    for (std::uint32_t i = 1; plan->height() < ir::kMaxPlanDepth; ++i, ++crosses) {
        const std::string variable = "v" + std::to_string(i);
        plan = cross(std::move(plan), filter(scan(labels[i % 3], variable), variable + ".k = 1"));
        // The brackets follow the order in which the estimate is worked out, the Filter first and
        // then the product. Floating-point results depend on that order, and `want` is compared
        // below for exact equality.
        want = want * (counts.at(labels[i % 3]) * 0.3);
    }
    ASSERT_EQ(plan->height(), ir::kMaxPlanDepth);
    // Uses format_estimate for the expected figures, so this test is about which line stands
    // where. The rounding has its own table in FormatEstimate.
    auto filter_text = [&counts](const std::string& label) { return format_estimate(counts.at(label) * 0.3); };
    auto hint = [](const std::string& label) {
        return "(hint: no index on :" + label + "(k); consider `db.execute(\"CREATE INDEX ON :" + label +
               "(k)\")` to turn this Scan+Filter into an IndexLookup)";
    };

    test_support::run_with_stack(512 * 1024, [&] {
        // The log is opened after the plan has been built and lives only for this rendering, so
        // reads made while setting up the test are not counted.
        CounterReadLog log(conn());
        std::vector<std::string> lines;
        format_plan_tree(conn(), *plan, 0, lines);
        EXPECT_EQ(log.reads(), (std::map<std::string, int>{{"Five", 1}, {"Person", 1}, {"Seven", 1}}));

        // Per cross product: its line, and its right side's Filter, hint and Scan; then the first Scan.
        ASSERT_EQ(lines.size(), crosses * 4 + 1);
        EXPECT_EQ(lines[0], "CrossProduct (est. " + format_estimate(want) + " rows)");
        const std::string deepest(crosses * 2, ' ');
        EXPECT_EQ(lines[crosses], deepest + "Scan :Person AS v0 (est. 2 rows)");
        // After the leftmost scan the output climbs back up, so the right side printed next is the
        // deepest one, added in the first round: i = 1, hence Five and v1.
        EXPECT_EQ(lines[crosses + 1], deepest + "Filter (est. " + filter_text("Five") + " rows)");
        EXPECT_EQ(lines[crosses + 2], deepest + "  " + hint("Five"));
        EXPECT_EQ(lines[crosses + 3], deepest + "  Scan :Five AS v1 (est. 5 rows)");
        // The last three lines are the right side of the topmost cross product, at depth 1. It was
        // added in the final round, so its label is the one for i = crosses.
        const std::string last_label = labels[crosses % 3];
        EXPECT_EQ(lines[lines.size() - 3], "  Filter (est. " + filter_text(last_label) + " rows)");
        EXPECT_EQ(lines[lines.size() - 2], "    " + hint(last_label));
        EXPECT_EQ(lines.back(), "    Scan :" + last_label + " AS v" + std::to_string(crosses) + " (est. " +
                                    format_estimate(counts.at(last_label)) + " rows)");
    });
    // Estimates the plan without rendering it, on a stack of the same size and with a new log. The
    // single read per label must therefore come from the estimate itself, not from something the
    // rendering left behind.
    test_support::run_with_stack(512 * 1024, [&] {
        CounterReadLog log(conn());
        EXPECT_EQ(estimate_rows(conn(), *plan), want);
        EXPECT_EQ(log.reads(), (std::map<std::string, int>{{"Five", 1}, {"Person", 1}, {"Seven", 1}}));
    });
}

}  // namespace
}  // namespace quillmere::cypher::cost
