// The reads a single hop may use in place of the adjacency cursor (the adjacency entries alone, one range over the
// source's property-row keys) against what the cursor and enumeration give, over small graphs with parallel
// relationships, self-loops, adjacency entries without a property row, property rows no adjacency row lists and
// nodes with several labels; before and after another connection writes to the type; and the read EXPLAIN shows.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/edge_script.h"
#include "common/result_rows.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/expansion/hop_reader.h"
#include "db/database.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_facts.h"
#include "storage/edge/traversal.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor::expansion {
namespace {

using physical::HopRead;
using quillmere::testing::take;
using storage::edge::AdjacencyCursor;
using storage::edge::EdgeListing;
using storage::edge::RelDirection;
using types::NodeId;
using Used = HopReader::Used;
using Listed = std::vector<std::string>;

constexpr RelDirection kOut = RelDirection::Outgoing;
constexpr RelDirection kIn = RelDirection::Incoming;
constexpr std::string_view kNames = "ABCDEF";

// Nodes A to F with two labels and their letter as `name`, on a file a second connection opens as well.
class HopReads : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<std::string> labels = {"Person", "Admin"};
        for (const char name : kNames) {
            types::PropertyMap properties;
            properties.insert_or_assign("name", types::Value(std::string(1, name)));
            ids_.push_back(take(storage::node::create_node(conn(), labels, std::move(properties))));
        }
    }

    storage::sqlite::Connection& conn() { return first_.conn(); }
    NodeId id_of(char name) const { return ids_[kNames.find(name)]; }
    char name_of(NodeId id) const {
        const auto at = std::find(ids_.begin(), ids_.end(), id);
        return at == ids_.end() ? '?' : kNames[static_cast<std::size_t>(at - ids_.begin())];
    }
    void build(std::string_view script) { quillmere::testing::build_edge_script(conn(), ids_, script); }
    // The first connection learns the facts of T, as a counting read would.
    void learn() { take(storage::edge::type_facts(conn(), "T")); }

    // "TAB3{w: 1}": type, ends, sequence number and stored properties; type and ends alone for `with_seq` false
    // (what entries alone tell).
    std::string describe(std::string_view type, NodeId src, NodeId dst, std::uint64_t seq, bool with_seq,
                         const types::PropertyMap& properties) const {
        std::string text = std::string(type) + name_of(src) + name_of(dst);
        if (!with_seq) return text;
        return text + std::to_string(seq) + types::to_string(types::Value(properties));
    }

    // A row of two node names as pairs() writes it.
    static std::string pair_text(char from, char to) {
        return types::to_string(types::Value(std::string(1, from))) + ">" +
               types::to_string(types::Value(std::string(1, to)));
    }

    // What the cursor lists from `node` over T, in its order; without sequence numbers for a read of entries.
    Listed by_cursor(char node, RelDirection direction, bool with_seq) {
        AdjacencyCursor cursor(conn(), EdgeListing::EachWay);
        cursor.seek(id_of(node), kTypes, direction);
        Listed out;
        for (; cursor.valid(); cursor.next()) {
            const storage::edge::AdjacentEdge& edge = cursor.edge();
            out.push_back(describe(cursor.type(), edge.src, edge.dst, edge.seq, with_seq,
                                   with_seq ? stored(edge) : types::PropertyMap{}));
        }
        quillmere::testing::must(cursor.status());
        return out;
    }

    // What a hop reader allowed `read` lists, in its order, and the read it used.
    Listed by_reader(HopRead read, char node, RelDirection direction, bool tells_apart, Used& used) {
        HopReader reader(conn(), read, EdgeListing::EachWay);
        reader.carry_properties();
        reader.seek(id_of(node), kTypes, direction, tells_apart);
        used = reader.used();
        Listed out;
        for (; reader.valid(); reader.next()) {
            const storage::edge::AdjacentEdge& edge = reader.edge();
            // Entries alone carry no sequence number, and nothing reads the properties of what they list.
            const bool is_entry = used == Used::Adjacency;
            const types::PropertyMap* carried = reader.properties();
            EXPECT_EQ(carried != nullptr, used == Used::KeyRange);
            out.push_back(describe(reader.type(), edge.src, edge.dst, edge.seq, !is_entry,
                                   carried != nullptr ? *carried : stored(edge)));
        }
        quillmere::testing::must(reader.status());
        return out;
    }

    // Reads from `node` with a reader allowed `read`: it uses `want` and lists what the cursor lists.
    void expect_read(HopRead read, char node, RelDirection direction, bool tells_apart, Used want) {
        Used used = Used::Cursor;
        const Listed got = by_reader(read, node, direction, tells_apart, used);
        EXPECT_EQ(used, want);
        EXPECT_EQ(got, by_cursor(node, direction, used != Used::Adjacency));
    }

    types::PropertyMap stored(const storage::edge::AdjacentEdge& edge) {
        return take(storage::edge::get_edge_properties_at(conn(), edge.src, edge.dst, "T", edge.seq));
    }

    // Sorted "name>name" pairs of `query` (columns a and b, node names), or its error.
    Listed pairs(std::string_view query) {
        Result<record::ResultTable> table = execute_cypher(
            conn(), query, nullptr, {}, {&first_.parse_cache(), &first_.plan_cache(), &first_.index_generation()});
        if (!table.ok()) return {table.error().message()};
        Listed out;
        for (std::size_t row = 0; row < table->size(); ++row) {
            std::string text;
            for (std::size_t column = 0; column < table->row(row).size(); ++column) {
                const types::Value& value = table->row(row)[column];
                if (const types::Edge* edge = value.if_edge()) {
                    text += describe(edge->label, edge->src, edge->dst, static_cast<std::uint64_t>(edge->seq.value_or(-1)),
                                     true, edge->properties);
                } else {
                    text += types::to_string(value);
                }
                text += column + 1 < table->row(row).size() ? ">" : "";
            }
            out.push_back(text);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The same pairs by enumeration: every path of `hops` steps over T (relationships used once each) from each
    // node, its start and end names, or with `with_relationship` its one relationship.
    Listed enumerated(RelDirection direction, std::uint32_t hops, bool with_relationship) {
        Listed out;
        for (const char node : kNames) {
            for (const auto& [end, steps] :
                 take(storage::edge::traverse_paths(conn(), id_of(node), kTypes, direction, hops, hops, {}, {}, 0))) {
                if (with_relationship) {
                    const storage::edge::PathStep& step = steps.front();
                    const storage::edge::AdjacentEdge edge{step.target, step.src, step.dst, step.seq};
                    out.push_back(describe("T", step.src, step.dst, step.seq, true, stored(edge)));
                } else {
                    out.push_back(pair_text(node, name_of(end)));
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Every query form over T against enumeration, from every node.
    void expect_queries_enumerate() {
        EXPECT_EQ(pairs("MATCH (a:Person)-[r:T]->(b) RETURN r"), enumerated(kOut, 1, true));
        EXPECT_EQ(pairs("MATCH (a:Person)<-[r:T]-(b) RETURN r"), enumerated(kIn, 1, true));
        EXPECT_EQ(pairs("MATCH (a:Person)-[:T]->(b) RETURN a.name, b.name"), enumerated(kOut, 1, false));
        EXPECT_EQ(pairs("MATCH (a:Admin)<-[:T]-(b) RETURN a.name, b.name"), enumerated(kIn, 1, false));
        EXPECT_EQ(pairs("MATCH (a:Person)-[:T]->()-[:T]->(b) RETURN a.name, b.name"), enumerated(kOut, 2, false));
        EXPECT_EQ(pairs("MATCH (a:Person)<-[:T]-()<-[:T]-(b) RETURN a.name, b.name"), enumerated(kIn, 2, false));
    }

    inline static const std::vector<std::string> kTypes = {"T"};
    quillmere::testing::TempDir dir_;
    db::Database first_ = take(db::Database::open_with_config(dir_.file("graph.db"), Config{}));
    db::Database second_ = take(db::Database::open_with_config(dir_.file("graph.db"), Config{}));
    std::vector<NodeId> ids_;
};

// The read each hop reader uses where the type's facts allow it, by graph: an outgoing hop that reads entries,
// an incoming one that does, and an outgoing one that reads the relationship.
struct GraphCase {
    std::string_view name;
    std::string_view script;
    Used out_entries;
    Used in_entries;
    Used out_range;
};

const GraphCase kGraphs[] = {
    {"plain, a self-loop, another type", "T:AB T:AC T:BC T:CA T:BB S:AB S:AB =T:AB", Used::Adjacency, Used::Adjacency,
     Used::KeyRange},
    {"parallel", "T:AB T:AB T:AC T:CA =T:AB", Used::KeyRange, Used::Cursor, Used::KeyRange},
    {"parallel self-loops", "T:AA T:AA T:AB T:BA", Used::KeyRange, Used::Cursor, Used::KeyRange},
    {"entries without a row", "T:AB T:AC !T:AC +T:BA +T:CC", Used::Adjacency, Used::Adjacency, Used::Cursor},
    {"rows without entries", "T:AB ~T:AC ~T:BA ~T:BA T:CA", Used::Adjacency, Used::Cursor, Used::Cursor},
    {"rows without entries, listed elsewhere", "T:AB ~T:CB ~T:CB +T:BC T:BC", Used::Adjacency, Used::Cursor,
     Used::Cursor},
    {"parallel and entries without a row", "T:AB T:AB +T:CA +T:AA", Used::Cursor, Used::Cursor, Used::Cursor},
};

// Each read lists what the cursor lists, in its order, with the stored properties of what it lists.
TEST_F(HopReads, ReadersListWhatTheCursorLists) {
    for (const GraphCase& graph : kGraphs) {
        SCOPED_TRACE(graph.name);
        // One graph per case: the same nodes, every relationship deleted first.
        // Deleted by the second connection, so that the first sees another's commit and forgets what it knew.
        quillmere::testing::must(
            second_.conn().execute_batch("DELETE FROM edge_props; DELETE FROM adj_out; DELETE FROM adj_in"));
        build(graph.script);
        learn();
        for (const char node : kNames) {
            for (const RelDirection direction : {kOut, kIn}) {
                for (const HopRead read : {HopRead::SourceRange, HopRead::Adjacency}) {
                    for (const bool tells_apart : {false, true}) {
                        SCOPED_TRACE(std::string(1, node) + (direction == kOut ? " out" : " in") +
                                     (read == HopRead::Adjacency ? " entries" : " range") +
                                     (tells_apart ? " telling apart" : ""));
                        const bool is_out = direction == kOut;
                        Used want = Used::Cursor;
                        if (read == HopRead::Adjacency && !tells_apart) {
                            want = is_out ? graph.out_entries : graph.in_entries;
                        } else if (is_out) {
                            want = graph.out_range;
                        }
                        expect_read(read, node, direction, tells_apart, want);
                    }
                }
            }
        }
        expect_queries_enumerate();
    }
}

// Without facts the connection knows, every read is the cursor's. What another connection writes to the type
// ends the faster reads for the next statement; what this connection writes ends them for the next seek of the
// same reader.
TEST_F(HopReads, WritesToTheTypeEndTheFasterReads) {
    build("T:AB T:AC T:CA");
    expect_read(HopRead::Adjacency, 'A', kOut, false, Used::Cursor);
    learn();
    Used used = Used::Cursor;
    EXPECT_EQ(by_reader(HopRead::Adjacency, 'A', kOut, false, used), (Listed{"TAB", "TAC"}));
    EXPECT_EQ(used, Used::Adjacency);
    expect_queries_enumerate();

    take(storage::edge::create_edge(second_.conn(), id_of('A'), id_of('B'), "T", {}));
    expect_read(HopRead::Adjacency, 'A', kOut, false, Used::Cursor);
    EXPECT_EQ(pairs("MATCH (a:Person {name: 'A'})-[:T]->(b) RETURN a.name, b.name"),
              (Listed{pair_text('A', 'B'), pair_text('A', 'B'), pair_text('A', 'C')}));
    expect_queries_enumerate();
    learn();
    expect_read(HopRead::Adjacency, 'A', kOut, false, Used::KeyRange);
    expect_read(HopRead::Adjacency, 'B', kIn, false, Used::Cursor);
    expect_queries_enumerate();

    // One reader across a write of its own connection: its next seek reads through the cursor.
    HopReader reader(conn(), HopRead::Adjacency, EdgeListing::EachWay);
    reader.seek(id_of('C'), kTypes, kOut, false);
    EXPECT_EQ(reader.used(), Used::KeyRange);
    take(storage::edge::create_edge(conn(), id_of('C'), id_of('A'), "T", {}));
    reader.seek(id_of('C'), kTypes, kOut, false);
    EXPECT_EQ(reader.used(), Used::Cursor);
    std::size_t listed = 0;
    for (; reader.valid(); reader.next()) ++listed;
    EXPECT_EQ(listed, 2u);
}

// A reader learns the facts itself once it has listed a quarter as many relationships as the type holds, and
// not before: a hop over a few relationships never pays the pass over the graph.
TEST_F(HopReads, LearnsOnceItHasReadAShareOfTheType) {
    quillmere::testing::must(first_.begin_write());
    for (int copy = 0; copy < 5000; ++copy) take(storage::edge::create_edge(conn(), id_of('A'), id_of('B'), "T", {}));
    for (int copy = 0; copy < 11000; ++copy) take(storage::edge::create_edge(conn(), id_of('C'), id_of('D'), "T", {}));
    quillmere::testing::must(first_.commit());
    HopReader reader(conn(), HopRead::Adjacency, EdgeListing::EachWay);
    const auto listed_from = [&](char node) {
        reader.seek(id_of(node), kTypes, kOut, false);
        std::size_t listed = 0;
        for (; reader.valid(); reader.next()) ++listed;
        return listed;
    };
    EXPECT_EQ(listed_from('A'), 5000u);
    EXPECT_EQ(reader.used(), Used::Cursor);
    // 5,000 of 16,000: more than a quarter, so the next seek learns (and finds parallel relationships).
    EXPECT_FALSE(storage::edge::known_type_facts(conn(), "T").has_value());
    EXPECT_EQ(listed_from('C'), 11000u);
    EXPECT_EQ(reader.used(), Used::KeyRange);
    EXPECT_TRUE(storage::edge::known_type_facts(conn(), "T").has_value());
}

// EXPLAIN shows the read each hop may use: entries alone where nothing reads the relationship, the source's key
// range where something does and the hop goes out; none for several types, an undirected hop or a walk.
TEST_F(HopReads, ExplainShowsThePlannedRead) {
    struct Case {
        std::string_view query;
        std::string_view line;  // the Expand's (or the join's) line, without its estimate
    };
    const Case cases[] = {
        {"MATCH (a:Person {name: 'A'})-[:T]->(b) RETURN b.name",
         "Expand (a)-[:T*1..1]->(b) (adjacency read, no labels, no relationship, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})<-[:T]-(b) RETURN b.name",
         "Expand (a)<-[:T*1..1]-(b) (adjacency read, no labels, no relationship, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})-[r:T]->(b) RETURN r.w",
         "Expand (a)-[:T*1..1]->(b) (key-range read, no labels, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})<-[r:T]-(b) RETURN r.w", "Expand (a)<-[:T*1..1]-(b) (no labels, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})-[:T|S]->(b) RETURN b.name",
         "Expand (a)-[:T|S*1..1]->(b) (no labels, no relationship, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})-[:T]-(b) RETURN b.name",
         "Expand (a)-[:T*1..1]-(b) (no labels, no relationship, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})-[:T]->(m)-[:T]->(b) RETURN b.name",
         "Expand (m)-[:T*1..1]->(b) (adjacency read, no labels, no relationship, hands on no input)"},
        {"MATCH (a:Person {name: 'A'})-[:T]->(m)-[:T]->(b) RETURN b.name",
         "Expand (a)-[:T*1..1]->(m) (key-range read, no labels)"},
        {"MATCH (a:Person {name: 'A'}) OPTIONAL MATCH (a)-[:T]->(b) RETURN b.name",
         "LeftOuterJoin (hop over left rows, adjacency read, no labels, no relationship, hands on no input)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Result<record::ResultTable> table =
            execute_cypher(conn(), "EXPLAIN " + std::string(c.query), nullptr, {},
                           {&first_.parse_cache(), &first_.plan_cache(), &first_.index_generation()});
        ASSERT_TRUE(table.ok()) << table.error().message();
        const std::string plan = types::to_string(table->row(0)[0]);
        EXPECT_NE(plan.find(std::string(c.line) + " (est."), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::expansion
