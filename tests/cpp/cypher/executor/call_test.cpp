// CALL end to end: the built-in procedures' rows, the yield into the input row, the row cap, registered
// procedures, and fts.search over full-text indexes made here through the handle.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/result_rows.h"
#include "cypher/executor/run.h"
#include "cypher/executor/streaming/builtin_procedures.h"
#include "cypher/executor/streaming/procedure.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "entry_fixture.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

using types::PropertyMap;
using types::Value;

// Every row as "col=value" texts in column order, so both values and column order are checked.
std::vector<std::string> shown(const Rows& rows) {
    std::vector<std::string> out;
    for (const quillmere::testing::Row& row : rows) {
        std::string line;
        for (const auto& [name, value] : row.fields()) {
            // The separator test works because `line` is empty only before the first field: once a
            // field is added it holds at least an "=".
            if (!line.empty()) line += ", ";
            line += name + "=" + types::to_string(value);
        }
        // A row without fields still adds an empty string, so the number of rows is kept.
        out.push_back(line);
    }
    return out;
}

// Shared helpers for the CALL tests. Each query goes through the fixture's `run` or `column`, and
// the helpers turn the outcome into plain strings, so a mismatch prints readable rows or messages.
// Contexts are taken by value and moved on, so a test that needs the same procedures for several
// queries has to copy them for each one.
class CallTest : public EntryTest {
  protected:
    // Index statements made straight through storage, inside the fixture's connection.
    static ::testing::AssertionResult made(const Status& status) {
        // Storage reports failure through a Status. Carrying its message into the assertion result
        // makes ASSERT_TRUE(made(...)) print why an index could not be made.
        if (status.ok()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << status.error().message();
    }
    std::vector<std::string> rows_of(std::string_view query, const PropertyMap* params = nullptr,
                                     ExecContext ctx = {}) {
        Result<Rows> rows = run(query, params, std::move(ctx));
        // This has to be EXPECT, since ASSERT needs a function returning void. A failed query is
        // recorded here and then gives an empty list, so `*rows` is never read without a value.
        EXPECT_TRUE(rows.ok()) << query << ": " << error_text(rows);
        return rows.ok() ? shown(*rows) : std::vector<std::string>{};
    }
    // The "name" property of every node the query returns in column `column`.
    std::vector<std::string> names(std::string_view query, std::string_view column_name,
                                   const PropertyMap* params = nullptr) {
        std::vector<std::string> out;
        for (const Value& value : column(query, column_name, params)) {
            const types::Node* node = value.if_node();
            if (node == nullptr) {
                // A value that is not a node keeps its place in the list as a marker text, so the
                // comparison fails at the right position and shows what came instead.
                out.push_back("<not a node: " + types::to_string(value) + ">");
                continue;
            }
            // A node with no "name", or one that is not a string, gives "?". The pointer from
            // `if_string` is read only after both null checks.
            const Value* name = node->properties.find("name");
            out.push_back(name != nullptr && name->if_string() != nullptr ? *name->if_string() : "?");
        }
        return out;
    }
    // Compares the whole message, including its kind and phase, not just a part of it.
    // ASSERT_FALSE leaves only this helper when the query succeeds; the calling test goes on with
    // its next step.
    void expect_error(std::string_view query, std::string_view display, const PropertyMap* params = nullptr,
                      ExecContext ctx = {}) {
        Result<Rows> rows = run(query, params, std::move(ctx));
        ASSERT_FALSE(rows.ok()) << query;
        EXPECT_EQ(rows.error().message(), display) << query;
    }
};

TEST_F(CallTest, CountsListLabelsThenRelationshipTypesInKeyOrder) {
    // Together with the fixture's two Person nodes and one KNOWS edge this gives four rows. A node
    // counts once under each of its labels: the second node is both Zebra and Animal, so Animal is
    // 2 and Zebra 1.
    node({"Animal"});
    node({"Zebra", "Animal"});
    EXPECT_EQ(rows_of("CALL db.counts()"),
              (std::vector<std::string>{
                  "kind=\"label\", name=\"Animal\", count=2", "kind=\"label\", name=\"Person\", count=2",
                  "kind=\"label\", name=\"Zebra\", count=1", "kind=\"edge_type\", name=\"KNOWS\", count=1"}));
    // The yield picks and orders the columns, and `count` is renamed to `c`. Animal and Person now
    // give equal rows, and both must stay: yielding fewer columns does not remove duplicates.
    EXPECT_EQ(rows_of("CALL db.counts() YIELD count AS c, kind RETURN c, kind"),
              (std::vector<std::string>{"c=2, kind=\"label\"", "c=2, kind=\"label\"", "c=1, kind=\"label\"",
                                        "c=1, kind=\"edge_type\""}));
}

TEST_F(CallTest, IndexesListPropertyIndexesByPropertyThenFullTextOnes) {
    const std::vector<std::string> composite{"a", "b"};
    // One composite index over two properties is listed as two rows, one per property.
    ASSERT_TRUE(made(storage::index::create_composite_index(conn(), "L", composite)));
    ASSERT_TRUE(made(storage::fts::create_fulltext_index_word_multi(conn(), "Doc", std::vector<std::string>{"title", "body"})));
    ASSERT_TRUE(made(storage::fts::create_fulltext_index_impl(conn(), "Doc", "author", storage::fts::FtsTokenizerKind::TrigramCi)));
    ASSERT_TRUE(made(storage::index::create_composite_index(conn(), "Person", std::vector<std::string>{"name"})));
    const std::vector<std::string> rows = rows_of("CALL db.indexes() YIELD label, property, kind");
    // Three property rows (L.a, L.b, Person.name) and three full-text rows (Doc.title, Doc.body,
    // Doc.author). The iterator arithmetic below relies on this size, so it has to be an ASSERT.
    ASSERT_EQ(rows.size(), 6U);
    // Property indexes first (both properties of the composite one, in its order), then the full-text ones.
    std::vector<std::string> btree(rows.begin(), rows.begin() + 3);
    // The order between different property indexes is left open, so a copy is sorted for the
    // comparison. `rows` keeps the listed order, which the neighbour check below needs.
    std::sort(btree.begin(), btree.end());
    EXPECT_EQ(btree, (std::vector<std::string>{"label=\"L\", property=\"a\", kind=\"btree\"",
                                               "label=\"L\", property=\"b\", kind=\"btree\"",
                                               "label=\"Person\", property=\"name\", kind=\"btree\""}));
    const auto a = std::find(rows.begin(), rows.end(), "label=\"L\", property=\"a\", kind=\"btree\"");
    ASSERT_NE(a, rows.end());
    // Row `a` must be followed by another property row. At position 1 the sum is 2 and passes; at
    // position 2 it is 3, and the next row would already be a full-text one.
    ASSERT_LT(a + 1 - rows.begin(), 3);
    EXPECT_EQ(*(a + 1), "label=\"L\", property=\"b\", kind=\"btree\"");
    // The same neighbour check for the word index: title and then body, in the order given when it
    // was made, not alphabetically. Where that pair stands relative to the author index is not
    // fixed.
    std::vector<std::string> fulltext(rows.begin() + 3, rows.end());
    const auto title = std::find(fulltext.begin(), fulltext.end(),
                                 "label=\"Doc\", property=\"title\", kind=\"fulltext_word\"");
    ASSERT_NE(title, fulltext.end());
    // Guards the dereference on the next line: title could be the last element if the order were
    // wrong.
    ASSERT_NE(title + 1, fulltext.end());
    EXPECT_EQ(*(title + 1), "label=\"Doc\", property=\"body\", kind=\"fulltext_word\"");
    // The index made with the TrigramCi tokenizer is listed under the kind "fulltext_ci", while
    // the word index gives "fulltext_word".
    EXPECT_NE(std::find(fulltext.begin(), fulltext.end(), "label=\"Doc\", property=\"author\", kind=\"fulltext_ci\""),
              fulltext.end());
}

TEST_F(CallTest, RowCapIsCheckedOnTheWholeOutput) {
    ExecContext two;
    two.max_result_rows = 2;
    // A third label makes the output three rows: Person, Third and KNOWS. That is one more than
    // the first cap and exactly the second, so the test fixes the cap as inclusive: 3 rows pass
    // under a maximum of 3 and fail under 2.
    node({"Third"});
    expect_error("CALL db.counts()",
                 "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows", nullptr, std::move(two));
    // A new context is needed because the first one was moved into the failing query.
    ExecContext three;
    three.max_result_rows = 3;
    EXPECT_EQ(rows_of("CALL db.counts() YIELD name", nullptr, std::move(three)).size(), 3U);
}

// A Call operator over the plan of `input_query`: the plans the planner does not make itself (a yield that
// shadows an input column, a procedure it has not resolved).
ir::OpPtr call_over(storage::sqlite::Connection& conn, std::string_view input_query, std::string procedure,
                    ast::YieldItems yields) {
    Result<ast::Statement> stmt = parser::parse(input_query);
    EXPECT_TRUE(stmt.ok()) << error_text(stmt);
    // Only the input query goes through the planner, with no procedures given to it. The call is
    // put on top by hand, so the planner never sees the procedure name or the yields.
    ir::OpPtr input = take(planner::plan_with_procedures(conn, *stmt, {}, nullptr));
    // The call takes no arguments. The procedure name is stored as given, so an unknown one is
    // found only when the plan runs.
    return take(ir::LogicalOp::make(ir::Call{std::move(input), std::move(procedure), {}, std::move(yields), false}));
}

TEST_F(CallTest, YieldAliasReplacesAnInputColumnInPlace) {
    // `kind` is yielded under the name of an existing input column, while `count` has no alias and
    // keeps its own name.
    const ast::YieldItems yields{{"kind", std::string("name")}, {"count", std::nullopt}};
    // One input row (name 'old', tail 7) meets the two rows of db.counts, Person and KNOWS. In the
    // result `name` keeps its first position with the new value, `tail` is repeated, and the new
    // column `count` goes last.
    const ir::OpPtr plan = call_over(conn(), "UNWIND ['old'] AS name RETURN name, 7 AS tail", "db.counts", yields);
    Result<Rows> rows = copied_rows(execute_with_ctx(conn(), *plan, ExecContext{}));
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    EXPECT_EQ(shown(*rows), (std::vector<std::string>{"name=\"label\", tail=7, count=2",
                                                      "name=\"edge_type\", tail=7, count=1"}));

    // Without yielded columns each input row comes through once, whatever the procedure returned.
    const ir::OpPtr bare = call_over(conn(), "UNWIND ['old'] AS name RETURN name, 7 AS tail", "db.counts", {});
    rows = copied_rows(execute_with_ctx(conn(), *bare, ExecContext{}));
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    EXPECT_EQ(shown(*rows), (std::vector<std::string>{"name=\"old\", tail=7"}));
}

TEST_F(CallTest, UnknownProcedureFailsAtRunTimeEvenOverNoRows) {
    // The empty list gives the call no input row, so the error can't come from handling a row: the
    // name has to be looked up regardless.
    const ir::OpPtr plan = call_over(conn(), "UNWIND [] AS x RETURN x", "db.nope", {});
    Result<Rows> rows = copied_rows(execute_with_ctx(conn(), *plan, ExecContext{}));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(),
              "ProcedureError(Other) at runtime: ProcedureNotFound: unknown procedure `db.nope`");
    // The same name written as a query is refused earlier, by the planner, so the phase and the
    // detail in brackets differ from the run-time error above.
    expect_error("CALL db.nope()", "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.nope`");
}

TEST_F(CallTest, RegisteredProcedureRowsAreFilteredByTheArguments) {
    ExecContext ctx;
    // The braces hold the name, the inputs, the outputs and the rows, in that order. `x` is both
    // an input and an output, so a row's `x` is what the argument is compared with.
    procedure::ProcedureDef def{"my.proc", {{"x", "ANY?"}}, {{"x", "ANY?"}, {"y", "STRING?"}}, {}};
    // The rows cover the ways an `x` can compare: an integer, a float, NaN, a string that looks
    // like a number, and no `x` at all. The last row is empty; it matches every call below, and
    // its missing `y` is yielded as null.
    def.rows = {{{"x", Value(1)}, {"y", Value("int one")}},
                {{"x", Value(2.0)}, {"y", Value("float two")}},
                {{"x", Value(std::nan(""))}, {"y", Value("nan")}},
                {{"x", Value("2")}, {"y", Value("string two")}},
                {{"y", Value("no x")}},
                {}};
    ctx.procedures.emplace(def.name, def);
    // A registered name shadows nothing built in and is looked up byte for byte.
    struct Case {
        std::string query;
        std::vector<std::string> ys;
    };
    // Numbers compare across integer and float, so 2 finds 2.0 and 1.0 finds 1, but 2 does not
    // find the string "2". NaN does not even match the stored NaN, and null matches no stored
    // value; for both, only the two rows without an `x` remain.
    const std::vector<Case> cases{
        {"CALL my.proc(2) YIELD y", {"\"float two\"", "\"no x\"", "null"}},
        {"CALL my.proc(1.0) YIELD y", {"\"int one\"", "\"no x\"", "null"}},
        {"CALL my.proc('2') YIELD y", {"\"string two\"", "\"no x\"", "null"}},
        {"CALL my.proc(0.0 / 0.0) YIELD y", {"\"no x\"", "null"}},
        {"CALL my.proc(null) YIELD y", {"\"no x\"", "null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> ys;
        // Running a query uses up its context, so each case gets a fresh one holding a copy of the
        // procedures. The original stays whole for the last check below, which may move it.
        ExecContext copy;
        copy.procedures = ctx.procedures;
        for (const Value& y : column(c.query, "y", nullptr, std::move(copy))) ys.push_back(types::to_string(y));
        EXPECT_EQ(ys, c.ys);
    }
    expect_error("CALL My.proc(1)", "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `My.proc`",
                 nullptr, std::move(ctx));
}

// A YIELD of a name the procedure does not give fails, whether the planner knows the outputs (a built-in, a CALL
// statement of a registered procedure) or only the run does (a registered procedure called inside a query), and
// over no input rows too.
TEST_F(CallTest, YieldOfAnOutputTheProcedureLacksFails) {
    ExecContext ctx;
    // The only row gives `y` but not `x`, although both are declared. The error text must
    // therefore take its list of outputs from the declaration and not from the rows.
    const procedure::ProcedureDef listed{"my.proc", {}, {{"x", "ANY?"}, {"y", "STRING?"}}, {{{"y", Value("one")}}}};
    // A procedure with no outputs needs its own wording, as there is no list to show.
    const procedure::ProcedureDef silent{"my.silent", {}, {}, {}};
    ctx.procedures.emplace(listed.name, listed);
    ctx.procedures.emplace(silent.name, silent);
    const std::string counts = "SyntaxError(UndefinedVariable) at parse: procedure `db.counts` has no output `nope`; "
                               "its outputs are `kind`, `name`, `count`";
    const std::string mine =
        "SyntaxError(UndefinedVariable) at parse: procedure `my.proc` has no output `nope`; its outputs are `x`, `y`";
    struct Case {
        std::string query;
        std::string display;
    };
    // The cases mix a valid name with the bad one, use an alias on the bad name, and put UNWIND in
    // front. `nope AS y` must fail although `y` is a real output: the name before AS is the one
    // checked.
    const std::vector<Case> cases{
        {"CALL db.counts() YIELD nope RETURN nope", counts},
        {"CALL db.counts() YIELD kind, nope AS n", counts},
        {"UNWIND [1] AS k CALL db.counts() YIELD nope RETURN nope", counts},
        {"CALL my.proc() YIELD y, nope", mine},
        {"UNWIND [1] AS k CALL my.proc() YIELD nope AS y RETURN y", mine},
        {"UNWIND [] AS k CALL my.proc() YIELD y, nope RETURN y", mine},
        {"CALL my.silent() YIELD nope",
         "SyntaxError(UndefinedVariable) at parse: procedure `my.silent` has no output `nope`: it has no outputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ExecContext copy;
        copy.procedures = ctx.procedures;
        expect_error(c.query, c.display, nullptr, std::move(copy));
    }
    // The outputs it has still yield.
    EXPECT_EQ(column("UNWIND [1] AS k CALL my.proc() YIELD y RETURN y", "y", nullptr, std::move(ctx)),
              std::vector<Value>{Value("one")});
}

// A node argument is the whole node, however few of its properties the query reads elsewhere.
TEST_F(CallTest, RegisteredProcedureIsGivenWholeNodes) {
    procedure::ProcedureDef def{"my.proc", {{"x", "ANY?"}}, {{"y", "STRING?"}}, {}};
    // The stored `x` is Ann as storage reads her, with all her properties. The query itself uses
    // only `n.name`, so the argument has to be completed to match this row. The second row must
    // not match, which shows that the filter is at work.
    def.rows = {{{"x", Value(take(storage::node::get_node(conn(), ann_)))}, {"y", Value("ann")}},
                {{"x", Value(2)}, {"y", Value("two")}}};
    ExecContext ctx;
    ctx.procedures.emplace(def.name, def);
    EXPECT_EQ(column("MATCH (n:Person) WHERE n.name = 'Ann' CALL my.proc(n) YIELD y RETURN y", "y", nullptr,
                     std::move(ctx)),
              std::vector<Value>{Value("ann")});
}

// Adds three Doc nodes under one word index over body and title, and two Note nodes under a word
// index over text. The words are spread so that a search of the wrong column, or in the wrong
// order, gives a different list of names.
class FtsSearchTest : public CallTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, so these nodes join the fixture's graph.
        CallTest::SetUp();
        // The only Doc with an author, a property that no index covers; the tests use it for
        // grouping and for the missing-index error.
        node({"Doc"}, props({{"name", "one"}, {"body", "apple pie"}, {"title", "pear"}, {"author", "Al"}}));
        // Holds nothing but the searched word, three times, so it must rank above "apple pie" for
        // 'apple'.
        node({"Doc"}, props({{"name", "two"}, {"body", "apple apple apple"}, {"title", "plum"}}));
        // Has 'apple' in its title only: found by a title search or by '*', but not by a body
        // search.
        node({"Doc"}, props({{"name", "three"}, {"body", "banana"}, {"title", "apple"}}));
        node({"Note"}, props({{"name", "n1"}, {"text", "apple"}}));
        node({"Note"}, props({{"name", "n2"}, {"text", "cherry"}}));
        // The indexes are made after the nodes, so the searches also depend on an index taking in
        // nodes that already exist.
        ASSERT_TRUE(made(storage::fts::create_fulltext_index_word_multi(conn(), "Doc", std::vector<std::string>{"body", "title"})));
        ASSERT_TRUE(made(storage::fts::create_fulltext_index_impl(conn(), "Note", "text", storage::fts::FtsTokenizerKind::Word)));
    }
};

TEST_F(FtsSearchTest, MatchesComeBestFirstRestrictedToTheNamedColumn) {
    // Only the body column is searched, though "three" has apple in its title.
    EXPECT_EQ(names("CALL fts.search('Doc', 'body', 'apple') YIELD node RETURN node", "node"),
              (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(names("CALL fts.search('Doc', 'title', 'apple') YIELD node", "node"),
              (std::vector<std::string>{"three"}));
    // '*' on a label with one index searches all of that table.
    EXPECT_EQ(names("CALL fts.search('Doc', '*', 'apple') YIELD node", "node").size(), 3U);
    EXPECT_EQ(names("CALL fts.search('Note', '*', 'apple') YIELD node", "node"), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(names("CALL fts.search('Note', 'text', 'cherry') YIELD node", "node"), (std::vector<std::string>{"n2"}));
    // Label matching is exact.
    expect_error("CALL fts.search('doc', 'body', 'apple')",
                 "index not found: :doc(body)\n  hint: no fulltext index covers this (label, property)");

    // Scores are floats above zero, and a better match has the greater one. The ranking function
    // of fts5 itself, bm25, goes the other way: its better matches have the lower numbers.
    const std::vector<Value> scores = column("CALL fts.search('Doc', 'body', 'apple') YIELD score", "score");
    ASSERT_EQ(scores.size(), 2U);
    ASSERT_NE(scores[0].if_f64(), nullptr);
    ASSERT_NE(scores[1].if_f64(), nullptr);
    EXPECT_GT(*scores[0].if_f64(), *scores[1].if_f64());
    EXPECT_GT(*scores[1].if_f64(), 0.0);
}

// A RETURN after YIELD is a RETURN like any other: aggregates group the yielded rows, ORDER BY sorts them
// before the items are computed, DISTINCT and WITH behave as after MATCH.
TEST_F(FtsSearchTest, ReturnAfterYieldAggregatesSortsAndDeduplicates) {
    struct Case {
        const char* query;
        std::vector<std::string> rows;
    };
    // Where the expected rows come from: 'cherry' is in no Doc, yet count(*) without a grouping
    // key still gives one row with 0. Only one of the three matches has an author, so coalesce
    // gives "Al" once and "none" twice, and DISTINCT leaves two rows. LIMIT 1 cuts the grouped
    // result and not the matches, so the count stays 2.
    const Case kCases[] = {
        {"CALL fts.search('Doc', 'body', 'apple') YIELD node RETURN count(*) AS c", {"c=2"}},
        {"CALL fts.search('Doc', 'body', 'banana') YIELD node RETURN count(*) AS c, collect(node.name) AS names",
         {"c=1, names=[\"three\"]"}},
        {"CALL fts.search('Doc', 'body', 'cherry') YIELD node RETURN count(*) AS c", {"c=0"}},
        {"CALL fts.search('Doc', '*', 'apple') YIELD node RETURN node.title AS t, count(*) AS c ORDER BY t",
         {"t=\"apple\", c=1", "t=\"pear\", c=1", "t=\"plum\", c=1"}},
        {"CALL fts.search('Doc', '*', 'apple') YIELD node, score RETURN node.name AS n ORDER BY node.name",
         {"n=\"one\"", "n=\"three\"", "n=\"two\""}},
        {"CALL fts.search('Doc', '*', 'apple') YIELD node RETURN DISTINCT coalesce(node.author, 'none') AS a "
         "ORDER BY a",
         {"a=\"Al\"", "a=\"none\""}},
        {"CALL fts.search('Doc', '*', 'apple') YIELD node WITH count(node) AS c RETURN c * 10 AS tens", {"tens=30"}},
        {"CALL fts.search('Doc', 'body', 'apple') YIELD node RETURN count(*) AS c SKIP 0 LIMIT 1", {"c=2"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.rows);
    }
}

TEST_F(FtsSearchTest, ArgumentsTargetsAndQuerySyntaxFailWithTheirOwnErrors) {
    // The cases keep pointers to these two maps, so both must live until the loop is done.
    PropertyMap q = props({{"q", 42}});
    PropertyMap list = props({{"l", Value(types::List{Value("Doc")})}});
    struct Case {
        std::string query;
        const PropertyMap* params;
        std::string display;
    };
    // Each argument is checked for its type in turn: query, label, property. 'author' exists on a
    // Doc node but has no index, and the hint for '*' names the label alone because there is no
    // property to name.
    const std::vector<Case> cases{
        {"CALL fts.search('Doc', 'body', $q)", &q, "TypeError(Other) at runtime: fts.search: query must be a string"},
        {"CALL fts.search($l, 'body', 'x')", &list, "TypeError(Other) at runtime: fts.search: label must be a string"},
        {"CALL fts.search('Doc', null, 'x')", nullptr,
         "TypeError(Other) at runtime: fts.search: property must be a string"},
        {"CALL fts.search('Doc', 'author', 'x')", nullptr,
         "index not found: :Doc(author)\n  hint: no fulltext index covers this (label, property)"},
        {"CALL fts.search('Nope', '*', 'x')", nullptr,
         "index not found: :Nope(*)\n  hint: no fulltext index on label `Nope`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        expect_error(c.query, c.display, c.params);
    }

    // Part of this message is the text of fts5 itself, so the error is taken apart here: kind,
    // phase, prefix and hint are compared, and the rest is left open.
    Result<Rows> rows = run("CALL fts.search('Doc', 'body', 'apple AND (')");
    ASSERT_FALSE(rows.ok());
    const types::QueryError* error = rows.error().query_error();
    // The pointer is null when the error is not a query error, so this must stop the test before
    // the fields are read.
    ASSERT_NE(error, nullptr) << rows.error().message();
    EXPECT_EQ(error->kind, types::QueryErrorKind::ProcedureError);
    EXPECT_EQ(error->phase, types::QueryPhase::Runtime);
    EXPECT_TRUE(error->message.starts_with("fts.search: invalid fulltext query syntax (fts5): ")) << error->message;
    EXPECT_EQ(error->hint, std::optional<std::string>("query was: apple AND ("));

    // A second index on Note makes '*' ambiguous, since it stands for the one index of a label.
    // Here it must fail instead of choosing one.
    ASSERT_TRUE(made(storage::fts::create_fulltext_index_impl(conn(), "Note", "name", storage::fts::FtsTokenizerKind::Word)));
    expect_error("CALL fts.search('Note', '*', 'x')",
                 "ProcedureError(Other) at runtime: fts.search('*'): label `Note` has multiple FTS indexes; specify a "
                 "property to disambiguate");
}

TEST_F(FtsSearchTest, RowsOfNodesThatAreGoneAreSkipped) {
    // The resolver tells which table backs the index, so the test need not know how such tables
    // are named.
    Result<executor::streaming::FtsTarget> target = executor::streaming::resolve_fts_target(conn(), "Note", "text");
    ASSERT_TRUE(target.ok()) << error_text(target);
    EXPECT_EQ(target->column, std::nullopt);
    // A full-text row for a node id that no node has, ranked first.
    const std::string sql =
        "INSERT INTO \"" + target->table + "\"(rowid, content) VALUES (987654, 'cherry cherry cherry')";
    // Written straight into the table, so no node is created along with the row. With three times
    // the word it ranks above n2, and the search has to step over it to reach the real match: it
    // must neither fail nor stop there.
    ASSERT_TRUE(conn().execute_batch(sql).ok());
    EXPECT_EQ(names("CALL fts.search('Note', 'text', 'cherry') YIELD node", "node"), (std::vector<std::string>{"n2"}));
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
