// The named-record iterators and execute: the streaming engine gives the interpreter's rows, stops pulling when
// SKIP and LIMIT allow it, drops and fails rows as a filter should, and execute runs writing plans without rows
// and opens one span per call.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/executor/exec.h"
#include "cypher/executor/execute.h"
#include "cypher/executor/iter/iter.h"
#include "cypher/executor/util.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "entry_fixture.h"
#include "log/log.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {
namespace {

using record::NamedRecord;
using types::NodeId;
using types::Value;

// Hands out its rows and counts how often it was pulled.
class CountingIter final : public iter::RecordIter {
  public:
    CountingIter(Rows rows, std::size_t& pulls) : rows_(std::move(rows)), pulls_(pulls) {}
    iter::Step next_record() override {
        // Counted before the end check, so the pull that finds no row left counts too: draining
        // three rows to the end makes four pulls, which the expected counts below rely on.
        ++pulls_;
        // The end is a successful step holding an empty optional, not an error. next_ stays where
        // it is, so pulling again after the end gives the same answer.
        if (next_ >= rows_.size()) return std::optional<NamedRecord>();
        return std::optional<NamedRecord>(rows_[next_++]);
    }

  private:
    Rows rows_;
    std::size_t next_ = 0;
    // A reference to the test's own counter, because the iterator is moved into the operator under
    // test and can't be asked afterwards. The counter has to outlive the iterator.
    std::size_t& pulls_;
};

// Every field leaves a trailing space, so a row with x = 3 reads "x=3 " and expected texts must
// include it. Fields keep the record's order, so a difference in column order shows as well.
std::string row_text(const NamedRecord& row) {
    std::string text;
    for (const auto& [name, value] : row.fields()) text += name + "=" + types::to_string(value) + " ";
    return text;
}

// Keeps the order of the rows, so comparing two results this way also compares their order.
std::vector<std::string> texts(const Rows& rows) {
    std::vector<std::string> out;
    for (const NamedRecord& row : rows) out.push_back(row_text(row));
    return out;
}

class IterTest : public EntryTest {
  protected:
    // Only plans the query and runs nothing, so a test can give one plan to both engines or pick
    // an operator out of it.
    ir::OpPtr plan_of(std::string_view query) {
        const ast::Statement statement = take(parser::parse(query));
        return take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
    }

    // Rows binding `variable` to each of the nodes, as a scan would.
    Rows node_rows(const std::vector<NodeId>& ids, std::string_view variable) {
        Rows rows;
        for (const NodeId id : ids) {
            // Each id is read on its own, so an id listed twice gives two equal rows.
            rows.push_back(util::node_to_record(take(storage::node::get_node(conn(), id)), variable));
        }
        return rows;
    }
};

TEST_F(IterTest, StreamingGivesTheInterpretersRows) {
    // A second Ann -> Bob relationship, a loop and an unlabelled node, so parallel edges and walks show.
    edge(ann_, bob_, "KNOWS", props({{"since", 2021}}));
    const NodeId cy = node({}, props({{"name", "Cy"}}));
    edge(bob_, cy, "LIKES");
    edge(cy, cy, "LIKES");
    const std::string_view queries[] = {
        "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a, r, b",
        "MATCH (a)-[r]->(b) WITH a, r, 1 AS x RETURN *",
        "MATCH (a)-[r]-(b) RETURN a.name AS n, r.since AS s, b.name AS m",
        "MATCH (a:Person) WITH a AS x RETURN x.name AS n, x",
        "MATCH (a:Person) RETURN a.name AS n ORDER BY n DESC SKIP 1 LIMIT 1",
        "MATCH (a)-[*1..3]-(b) RETURN DISTINCT b.name AS n",
        "MATCH (a)-[rs:KNOWS|LIKES*]->(b) RETURN a.name AS n, rs, b.name AS m",
        "MATCH (a:Person) WHERE a.age > 26 RETURN a.name AS n",
        "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a.name AS n, c.name AS m",
        "MATCH (a:Person) RETURN count(*) AS c, collect(a.name) AS names",
        "UNWIND [3, 1, 2] AS x WITH x WHERE x > 1 RETURN x SKIP 1",
        "MATCH (a:Person) RETURN a.name AS n, [(a)-->(b) | b.name] AS friends LIMIT 5",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        const ir::OpPtr plan = plan_of(query);
        // Both engines run over the same graph, one after the other. A writing plan would change
        // what the second one sees, and execute would give no rows to compare.
        ASSERT_TRUE(is_read_only(*plan));
        Result<Rows> streamed = execute(conn(), *plan);
        Result<Rows> interpreted = exec(conn(), *plan, ExecContext());
        ASSERT_TRUE(streamed.ok()) << streamed.error().message();
        ASSERT_TRUE(interpreted.ok()) << interpreted.error().message();
        // Two empty results would compare equal and prove nothing, so each query must give at
        // least one row here.
        EXPECT_FALSE(interpreted->empty());
        EXPECT_EQ(texts(*streamed), texts(*interpreted));
    }
}

TEST_F(IterTest, LimitOverAnExpansionExpandsOnlyTheRowsItNeeds) {
    const NodeId hub = node({"Hub"});
    for (int count = 0; count < 1000; ++count) edge(hub, node({"Spoke"}), "T");
    const ir::OpPtr plan = plan_of("MATCH (h:Hub)-[:T]->(s) RETURN s");
    const ir::Expand* expand = nullptr;
    // Walks down from the root through first inputs until an Expand turns up. That is the only
    // stop, so the query must plan to one on this path. The pointer found belongs to the plan,
    // which must stay alive while the iterator uses it.
    for (const ir::LogicalOp* op = plan.get(); expand == nullptr; op = op->inputs().front()) {
        expand = op->get_if<ir::Expand>();
    }
    std::size_t pulls = 0;
    // The rows bind "h", the variable the planned expansion starts from. Three are offered, so an
    // expansion that read ahead would be seen in the count.
    iter::IterPtr rows = std::make_unique<CountingIter>(node_rows({hub, hub, hub}, "h"), pulls);
    rows = std::make_unique<iter::ExpandIter>(std::move(rows), *expand, conn(), ExecContext::kDefaultTraversalWork);
    rows = std::make_unique<iter::LimitIter>(std::move(rows), 1);
    Result<Rows> out = iter::collect_all(std::move(rows));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->size(), 1u);
    // The first hub alone has 1000 matches, so one input row already satisfies the limit.
    EXPECT_EQ(pulls, 1u);
}

TEST_F(IterTest, SkipAndLimitPullOnlyWhatTheyPass) {
    struct Case {
        std::string_view name;
        bool is_skip;
        std::uint64_t count;
        std::size_t want_rows;
        std::size_t want_pulls;  // of the three-row input
    };
    // SKIP reads to the end whatever it drops: SKIP 2 drops two rows, passes one and makes a
    // fourth pull to find the end. LIMIT 2 stops after its second row without asking for the end,
    // LIMIT 0 never pulls, and LIMIT 9 runs out of input first, so it makes four.
    const Case cases[] = {
        {"SKIP 5", true, 5, 0, 4},    {"SKIP 0", true, 0, 3, 4},   {"SKIP 2", true, 2, 1, 4},
        {"LIMIT 0", false, 0, 0, 0},  {"LIMIT 2", false, 2, 2, 2}, {"LIMIT 9", false, 9, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t pulls = 0;
        iter::IterPtr rows = std::make_unique<CountingIter>(node_rows({ann_, bob_, ann_}, "n"), pulls);
        if (c.is_skip) {
            rows = std::make_unique<iter::SkipIter>(std::move(rows), c.count);
        } else {
            rows = std::make_unique<iter::LimitIter>(std::move(rows), c.count);
        }
        Result<Rows> out = iter::collect_all(std::move(rows));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->size(), c.want_rows);
        EXPECT_EQ(pulls, c.want_pulls);
    }
}

TEST_F(IterTest, FiltersDropUnknownRowsAndFailOnErrors) {
    // 1 > 1 is false, while null > 1 and 'a' > 1 are null. All three rows are dropped without an
    // error, leaving only 3.
    EXPECT_EQ(texts(take(execute(conn(), *plan_of("UNWIND [1, null, 3, 'a'] AS x WITH x WHERE x > 1 RETURN x")))),
              (std::vector<std::string>{"x=3 "}));
    // The error of a later row ends the drain; the rows already passed are not returned.
    Result<Rows> failed = execute(conn(), *plan_of("UNWIND [2, 1] AS x WITH x WHERE [x][x - 1.5] = 1 RETURN x"));
    EXPECT_EQ(error_text(failed), "TypeError(InvalidArgumentType) at runtime: list index must be an integer");
}

TEST_F(IterTest, ExecuteRunsWritingPlansWithoutRowsAndOpensOneSpan) {
    auto sink = std::make_shared<log::CapturingSink>();
    const log::ScopedSink scoped(sink);
    Result<Rows> created = execute(conn(), *plan_of("CREATE (n:Made {x: 1})"));
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_TRUE(created->empty());
    // The plan returns no rows, so the write is confirmed by looking the node up in storage.
    EXPECT_EQ(take(storage::node::find_nodes_by_label(conn(), "Made")).size(), 1u);
    ASSERT_TRUE(execute(conn(), *plan_of("MATCH (n:Person) RETURN n")).ok());
    ASSERT_TRUE(run("MATCH (n:Person) RETURN n").ok());
    std::size_t execute_spans = 0;
    for (const log::CapturingSink::SpanRecord& span : sink->spans()) {
        // Matched on both message and target, so other spans captured along the way aren't
        // counted.
        if (span.span.message == "execute" && span.span.target == "quillmere::cypher::executor") {
            ++execute_spans;
            EXPECT_TRUE(span.exited);
        }
    }
    // Two spans for the two direct execute calls, the CREATE and the first MATCH. The same MATCH
    // through the fixture's run adds none.
    EXPECT_EQ(execute_spans, 2u);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
