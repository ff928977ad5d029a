// The target an update reads from a row, and the "still stored" check with the sequence number it settles on.
#include "cypher/executor/writes/write_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor {
namespace {

using quillmere::testing::must;
using quillmere::testing::take;
using types::NodeId;
using types::Value;

// The variant is turned into text so that one string column can hold the expected result of every
// case. Source 1, type KNOWS, destination 2 and number 7 give "edge 1-KNOWS->2 #7".
std::string describe(const writes::Target& target) {
    if (const auto* node = std::get_if<writes::NodeTarget>(&target)) return "node " + std::to_string(node->id.value);
    if (const auto* edge = std::get_if<writes::EdgeTarget>(&target)) {
        std::string out = "edge " + std::to_string(edge->src.value) + "-" + edge->type + "->" +
                          std::to_string(edge->dst.value);
        // Tests whether a number is present, not its value, so edge number 0 still prints as "
        // #0".
        return edge->seq ? out + " #" + std::to_string(*edge->seq) : out;
    }
    // Reached when the target holds neither a node nor an edge.
    return "nothing";
}

// A record of a schema that holds exactly `fields`.
struct SlotRow {
    record::RecordSchema schema;
    record::Record record;
};

// Works in two passes: all names enter the schema first, then each value is moved into the slot
// looked up by its name. The unchecked dereference of `find` relies on that first pass having
// added the name.
SlotRow row_of(std::vector<std::pair<std::string, Value>> fields) {
    SlotRow row;
    for (const auto& field : fields) row.schema.add(field.first);
    row.record = row.schema.fresh_record();
    for (auto& [name, value] : fields) row.record[*row.schema.find(name)] = std::move(value);
    return row;
}

// The endpoints 4 and 5 and the type LIKES differ from the 1, 2 and KNOWS used in the row keys, so
// the expected text shows which source each part came from.
Value edge_value(std::optional<std::int64_t> seq) {
    types::Edge edge{NodeId(4), NodeId(5), "LIKES", {}, seq};
    return Value(std::move(edge));
}

TEST(ResolveTarget, ReadsTheRowKeysOfTheVariable) {
    struct Case {
        std::string name;
        std::string variable;
        SlotRow row;
        std::string want;
    };
    // `want` is either a described target or the full error message. In the mixed case the row
    // keys supply 1-KNOWS->2 while the value supplies only its number, 9. For -1 the signed value
    // is reread as unsigned, which gives 2^64 - 1.
    const Case kCases[] = {
        {"bound relationship with its number", "r",
         row_of({{"r", "KNOWS"}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "KNOWS"}, {"r.__edge_seq", 7}}),
         "edge 1-KNOWS->2 #7"},
        {"bound relationship without a number", "r",
         row_of({{"r", "KNOWS"}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "KNOWS"}}), "edge 1-KNOWS->2"},
        {"row keys win; the value's hidden number fills in", "r",
         row_of({{"r", edge_value(9)}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "KNOWS"}}), "edge 1-KNOWS->2 #9"},
        {"a negative number keeps its 64 bits", "r",
         row_of({{"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}, {"r.__edge_seq", -1}}),
         "edge 1-T->2 #18446744073709551615"},
        {"type not a string: not a relationship, the id decides", "r",
         row_of({{"r", 3}, {"r.__id", 3}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", 5}}), "node 3"},
        {"node id", "n", row_of({{"n", 3}, {"n.__id", 3}}), "node 3"},
        {"node value", "n", row_of({{"n", Value(types::Node{NodeId(7), {"L"}, {}})}}), "node 7"},
        {"relationship value", "r", row_of({{"r", edge_value(11)}}), "edge 4-LIKES->5 #11"},
        {"relationship value without a number", "r", row_of({{"r", edge_value(std::nullopt)}}), "edge 4-LIKES->5"},
        {"null after an optional match", "n", row_of({{"n", Value()}}), "nothing"},
        {"missing", "n", row_of({{"m", 3}}), "nothing"},
        {"null node id after an optional match", "n", row_of({{"n", Value()}, {"n.__id", Value()}}), "nothing"},
        {"a bare integer is no node id", "n", row_of({{"n", 3}}),
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or Relationship for `n` but was "
         "Integer"},
        {"a string", "n", row_of({{"n", "x"}}),
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or Relationship for `n` but was "
         "String"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Layout and slots are built per case because each row brings its own schema.
        const writes::WriteLayout layout(c.row.schema);
        const record::VariableLayout slots = record::variable_layout(c.row.schema, c.variable);
        const writes::Target target = writes::resolve_target(layout, slots, c.row.record);
        const Status checked = writes::check_update_target(layout, slots, c.row.record, target);
        // An error replaces the description, so "nothing" also asserts that the check accepted the
        // empty target. That separates a null or missing variable, which passes, from the bare
        // integer 3, which resolves to no target and is refused.
        EXPECT_EQ(checked.ok() ? describe(target) : checked.error().message(), c.want);
    }
}

// Stores three parallel KNOWS edges from `a_` to `b_`, so endpoints and type alone don't identify
// one and the sequence number has to.
class LiveEdgeSeqTest : public quillmere::testing::GraphTest {
  protected:
    void SetUp() override {
        a_ = take(storage::node::create_node(conn(), {}, types::PropertyMap{}));
        b_ = take(storage::node::create_node(conn(), {}, types::PropertyMap{}));
        // The database's first edge draws number 0, so the case of number 0 is covered with a stored row too.
        for (int since = 1; since <= 3; ++since) {
            // The number is cast to the unsigned type that `EdgeTarget` carries, so the tests can
            // compare it directly with what `live` returns.
            seqs_.push_back(static_cast<std::uint64_t>(
                take(storage::edge::create_edge(conn(), a_, b_, "KNOWS", types::PropertyMap{{"since", since}}))));
        }
    }
    // Asks about an edge from `a_` to `b_`. An empty `seq` means the row knew no number; an empty
    // result means no matching edge is stored.
    std::optional<std::uint64_t> live(std::optional<std::uint64_t> seq, std::string type = "KNOWS") {
        return take(writes::live_edge_seq(conn(), writes::EdgeTarget{a_, b_, std::move(type), seq}));
    }

    NodeId a_;
    NodeId b_;
    // In creation order; the tests rely on index 0 being the lowest number.
    std::vector<std::uint64_t> seqs_;
};

// The deletions build on one another: first the middle edge goes, then the lowest, then the last
// one, and after each the numbered and unnumbered lookups are compared with what remains.
TEST_F(LiveEdgeSeqTest, SettlesOnTheNamedEdgeWhileItIsStored) {
    EXPECT_EQ(live(seqs_[1]), seqs_[1]);
    EXPECT_EQ(live(std::nullopt), seqs_[0]);  // no number known: the lowest only
    EXPECT_EQ(live(std::nullopt, "LIKES"), std::nullopt);

    // With the middle edge gone, its number must find nothing instead of falling back to a sibling
    // that has the same endpoints and type.
    must(storage::edge::delete_single_edge(conn(), a_, b_, "KNOWS", seqs_[1]));
    EXPECT_EQ(live(seqs_[1]), std::nullopt);
    EXPECT_EQ(live(seqs_[2]), seqs_[2]);
    must(storage::edge::delete_single_edge(conn(), a_, b_, "KNOWS", seqs_[0]));
    EXPECT_EQ(live(seqs_[0]), std::nullopt);
    // The lowest edge is gone too, so a lookup without a number now moves on to the only one left.
    EXPECT_EQ(live(std::nullopt), seqs_[2]);
    must(storage::edge::delete_edge(conn(), a_, b_, "KNOWS"));
    EXPECT_EQ(live(seqs_[2]), std::nullopt);
    EXPECT_EQ(live(std::nullopt), std::nullopt);
}

// Only the property rows are removed, so the adjacency entry is all that still records the
// connection. It then counts as a single edge numbered 0, whether the caller names 0 or no number.
TEST_F(LiveEdgeSeqTest, AnAdjacencyEntryWithoutPropertyRowsIsEdgeZero) {
    raw("DELETE FROM edge_props");
    EXPECT_EQ(live(0), 0u);
    EXPECT_EQ(live(std::nullopt), 0u);
    // The first edge drew number 0, so this later number is a different one and no longer matches.
    EXPECT_EQ(live(seqs_[1]), std::nullopt);
}

}  // namespace
}  // namespace quillmere::cypher::executor
