// The counting reads of edge storage (out-hops by one key range, degrees, relationship counts and the facts they
// rest on) against what enumerating one hop through traverse_paths gives, over small graphs with parallel
// relationships, self-loops, adjacency entries without a property row, property rows without adjacency entries
// and nodes with several labels; and when a connection's facts end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/edge_script.h"
#include "common/graph_test_util.h"
#include "storage/edge/degrees.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_facts.h"
#include "storage/edge/new_edges.h"
#include "storage/edge/out_edges.h"
#include "storage/edge/traversal.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/kv.h"
#include "stats/stats.h"
#include "storage/node/node.h"
#include "transaction/index_generation.h"
#include "transaction/savepoint.h"

namespace quillmere::storage::edge {
namespace {

using testing::must;
using testing::take;
using types::Value;

constexpr RelDirection kOut = RelDirection::Outgoing;
constexpr RelDirection kIn = RelDirection::Incoming;
constexpr char kNames[] = "ABCDEF";

// One relationship as "type source destination sequence", e.g. "TAB3".
using Listed = std::vector<std::string>;

class EdgeCounts : public ::testing::Test {
  protected:
    // Nodes A to F, each with two labels; an edge needs no node row, but the graphs here are real ones.
    void SetUp() override {
        const std::vector<std::string> labels = {"Person", "Admin"};
        for (std::size_t at = 0; at + 1 < sizeof kNames; ++at) {
            ids_.push_back(take(node::create_node(conn(), labels, {})));
        }
    }

    sqlite::Connection& conn() { return db_.conn(); }
    NodeId id_of(char name) const { return ids_[static_cast<std::size_t>(name - 'A')]; }
    char name_of(std::uint64_t id) const {
        for (std::size_t at = 0; at < ids_.size(); ++at) {
            if (ids_[at].value == id) return kNames[at];
        }
        return '?';
    }

    // Builds the graph from words "<op><type>:<source><destination>" (common/edge_script.h).
    void build(std::string_view script) { testing::build_edge_script(conn(), ids_, script); }

    std::string describe(std::string_view type, std::uint64_t src, std::uint64_t dst, std::uint64_t seq) const {
        return std::string(type) + name_of(src) + name_of(dst) + std::to_string(seq);
    }

    // What one hop from `node` enumerates (every type when `type` is empty), sorted.
    Listed enumerated(char node, std::string_view type, RelDirection direction) {
        std::vector<std::string> types;
        if (!type.empty()) types.emplace_back(type);
        Listed out;
        for (const FoundPath& path : take(traverse_paths(conn(), id_of(node), types, direction, 1, 1, {}, {}, 0))) {
            const PathStep& step = path.second.at(0);
            out.push_back(describe(step.label, step.src.value, step.dst.value, step.seq));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Listed scanned(char node, std::optional<std::string_view> type) {
        Listed out;
        must(visit_out_edges(conn(), id_of(node), type, false, [&](const OutEdge& edge) {
            out.push_back(describe(edge.type, id_of(node).value, edge.dst.value, edge.seq));
            return true;
        }));
        std::sort(out.begin(), out.end());
        return out;
    }

    // "A2 B1": each node with its degree, as read_degrees gives them or as enumeration counts them.
    std::string degrees(std::string_view type, RelDirection direction) {
        std::string out;
        for (const NodeDegree& degree : take(read_degrees(conn(), type, direction))) {
            out += std::string(out.empty() ? "" : " ") + name_of(degree.node) + std::to_string(degree.degree);
        }
        return out;
    }
    std::string enumerated_degrees(std::string_view type, RelDirection direction) {
        std::string out;
        for (const char node : std::string_view(kNames)) {
            const std::size_t count = enumerated(node, type, direction).size();
            if (count > 0) out += std::string(out.empty() ? "" : " ") + node + std::to_string(count);
        }
        return out;
    }

    db::Database db_ = take(db::Database::open_memory());
    std::vector<NodeId> ids_;
};

struct GraphCase {
    const char* name;
    const char* script;
    TypeFacts want;  // of type T
};

// Every graph also holds relationships of the type TX, whose name begins with T's, to show the reads keep
// the two apart.
const GraphCase kGraphs[] = {
    {"simple", "T:AB T:BC T:CA TX:AB TX:AB", {3, false, false, false}},
    {"parallel", "T:AB T:AB T:AB T:BA T:AC TX:AC", {5, true, false, false}},
    {"self-loops", "T:AA T:AA T:AB T:BB TX:AA", {4, true, false, false}},
    {"adjacency without a row", "+T:AB T:AC T:AC T:DA T:DB !T:DB TX:AB", {5, true, true, false}},
    {"row without adjacency", "T:AB T:AB ~T:AD ~T:AD T:CD TX:AD", {3, true, false, true}},
    {"row written for an implicit edge", "+T:AB =T:AB T:BC TX:BC", {2, false, false, false}},
    {"nothing of the type", "TX:AB TX:BA", {0, false, false, false}},
};

TEST_F(EdgeCounts, EachCountingReadGivesWhatEnumerationGives) {
    for (const GraphCase& c : kGraphs) {
        SCOPED_TRACE(c.name);
        // A fresh database per graph, with the same node ids.
        db_ = take(db::Database::open_memory());
        ids_.clear();
        SetUp();
        build(c.script);

        const TypeFacts facts = take(type_facts(conn(), "T"));
        EXPECT_EQ(facts, c.want);

        for (const RelDirection direction : {kOut, kIn}) {
            SCOPED_TRACE(direction == kOut ? "outgoing" : "incoming");
            EXPECT_EQ(degrees("T", direction), enumerated_degrees("T", direction));
        }
        std::uint64_t enumerated_total = 0;
        for (const char node : std::string_view(kNames)) enumerated_total += enumerated(node, "T", kOut).size();
        EXPECT_EQ(take(count_relationships(conn(), "T")), enumerated_total);

        // The one-range hop lists what enumeration lists exactly where the facts say rows are relationships.
        for (const char node : std::string_view(kNames)) {
            SCOPED_TRACE(std::string("from ") + node);
            if (facts.rows_are_relationships()) {
                EXPECT_EQ(scanned(node, "T"), enumerated(node, "T", kOut));
                if (take(type_facts(conn(), "TX")).rows_are_relationships()) {
                    EXPECT_EQ(scanned(node, std::nullopt), enumerated(node, "", kOut));
                }
            }
        }
    }
}

// Where the facts say the rows are not the relationships, the one-range hop differs from enumeration exactly by
// the implicit relationships (missed) and the unlisted rows (listed).
TEST_F(EdgeCounts, OneRangeHopShowsWhatTheFactsWarnOf) {
    build("+T:AB T:AC ~T:AD");
    EXPECT_EQ(scanned('A', "T"), (Listed{"TAC0", "TAD90"}));
    EXPECT_EQ(enumerated('A', "T", kOut), (Listed{"TAB0", "TAC0"}));
    const TypeFacts facts = take(type_facts(conn(), "T"));
    EXPECT_TRUE(facts.has_implicit);
    EXPECT_TRUE(facts.has_unlisted_rows);
}

TEST_F(EdgeCounts, OneRangeHopHandsOverPropertiesInKeyOrder) {
    take(create_edge(conn(), id_of('A'), id_of('C'), "T", {{"w", Value(std::int64_t{3})}}));
    take(create_edge(conn(), id_of('A'), id_of('B'), "T", {{"w", Value(std::int64_t{1})}}));
    take(create_edge(conn(), id_of('A'), id_of('B'), "TX", {{"w", Value(std::int64_t{2})}}));
    std::vector<std::string> seen;
    must(visit_out_edges(conn(), id_of('A'), std::nullopt, true, [&](const OutEdge& edge) {
        const types::PropertyMap properties = take(encoding::decode_property_map(edge.properties));
        const std::int64_t w = *properties.find("w")->if_i64();
        seen.push_back(std::string(edge.type) + name_of(edge.dst.value) + std::to_string(w));
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"TB1", "TXB2", "TC3"}));
    // A visitor that returns false ends the read there.
    std::size_t visits = 0;
    must(visit_out_edges(conn(), id_of('A'), "T", false, [&](const OutEdge&) { return ++visits < 1; }));
    EXPECT_EQ(visits, 1u);
}

// What one connection knows of a type ends with any write to that type, by it or by another connection, and
// with the undoing of what it read; a write to another type leaves it.
TEST(EdgeFactsLife, EndsAtEveryWriteToTheType) {
    testing::TempDir dir;
    const std::string path = dir.file("graph.db");
    db::Database first = take(db::Database::open_with_config(path, Config{}));
    db::Database second = take(db::Database::open_with_config(path, Config{}));
    sqlite::Connection& conn = first.conn();
    std::vector<NodeId> ids;
    for (int at = 0; at < 3; ++at) ids.push_back(take(node::create_node(conn, {}, {})));
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    take(create_edge(conn, ids[1], ids[2], "S", {}));
    const auto parallel = [&]() { return take(type_facts(conn, "T")).has_parallel; };
    const auto learn_no_parallel = [&]() {
        EXPECT_FALSE(parallel());
        EXPECT_TRUE(known_type_facts(conn, "T").has_value());
    };

    // A write by this connection to another type keeps the facts of T.
    learn_no_parallel();
    take(create_edge(conn, ids[1], ids[2], "S", {}));
    EXPECT_TRUE(known_type_facts(conn, "T").has_value());

    // A parallel relationship created by another connection on the same file.
    const auto seq = static_cast<std::uint64_t>(take(create_edge(second.conn(), ids[0], ids[1], "T", {})));
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_TRUE(parallel());
    EXPECT_EQ(take(count_relationships(conn, "T")), 2u);
    must(delete_single_edge(second.conn(), ids[0], ids[1], "T", seq));
    learn_no_parallel();

    // One created by this connection, directly and in a batch held until commit.
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_TRUE(parallel());
    must(delete_edge(conn, ids[0], ids[1], "T"));
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    learn_no_parallel();
    must(first.begin_write());
    NewEdges batch;
    must(batch.add(ids[0], ids[1], "T", 1000, {}));
    must(batch.write(conn));
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_TRUE(parallel());

    // Learned inside a transaction that is then rolled back: the facts described what was undone.
    must(first.rollback());
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_FALSE(parallel());

    // The same for a statement savepoint rolled back to.
    must(first.begin_write());
    transaction::IndexGeneration generation;
    {
        transaction::StatementSavepoint savepoint = take(transaction::StatementSavepoint::open(conn, generation));
        take(create_edge(conn, ids[0], ids[1], "T", {}));
        EXPECT_TRUE(parallel());
        savepoint.roll_back();
    }
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_FALSE(parallel());
    must(first.commit());

    // Learned outside the transaction a rollback undoes: its writes to other types leave the facts of T, a write
    // to T ends them.
    learn_no_parallel();
    must(first.begin_write());
    take(create_edge(conn, ids[1], ids[2], "S", {}));
    must(first.rollback());
    EXPECT_TRUE(known_type_facts(conn, "T").has_value());
    must(first.begin_write());
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    must(first.rollback());
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_FALSE(parallel());
}

// The type counter stands for the count only while the connection knows it equals the relationships: learned so,
// and only creations and deletions since.
TEST(EdgeFactsLife, CounterCountsOnlyWhereKnownExact) {
    db::Database db = take(db::Database::open_memory());
    sqlite::Connection& conn = db.conn();
    std::vector<NodeId> ids;
    for (int at = 0; at < 3; ++at) ids.push_back(take(node::create_node(conn, {}, {})));
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    EXPECT_EQ(take(count_relationships(conn, "T")), 1u);
    EXPECT_TRUE(is_counter_exact(conn, "T"));
    take(create_edge(conn, ids[0], ids[1], "T", {}));
    take(create_edge(conn, ids[1], ids[2], "T", {}));
    EXPECT_FALSE(known_type_facts(conn, "T").has_value());
    EXPECT_TRUE(is_counter_exact(conn, "T"));
    EXPECT_EQ(take(count_relationships(conn, "T")), 3u);
    EXPECT_FALSE(known_type_facts(conn, "T").has_value()) << "the counter answered without a pass";

    // A row written for an edge without one: the counter no longer counts the rows, and is not trusted again
    // until the facts show it exact.
    must(kv::add_adjacency_id(conn, kv::FixedTable::AdjOut, adj_key(ids[2], "T"), ids[0].value));
    must(kv::add_adjacency_id(conn, kv::FixedTable::AdjIn, adj_key(ids[0], "T"), ids[2].value));
    must(set_edge_property(conn, ids[2], ids[0], "T", "w", Value(std::int64_t{1})));
    EXPECT_FALSE(is_counter_exact(conn, "T"));
    take(create_edge(conn, ids[2], ids[2], "T", {}));
    EXPECT_EQ(take(count_relationships(conn, "T")), 5u);
    EXPECT_FALSE(is_counter_exact(conn, "T"));
    EXPECT_EQ(take(stats::get_edge_type_count(conn, "T")), 4u);
}

}  // namespace
}  // namespace quillmere::storage::edge
