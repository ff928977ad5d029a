// Adjacency changes held for the transaction: every reader of adjacency rows sees them, statement savepoints
// take back their own (also after a read wrote them), a small budget writes them early with the same outcome,
// and the rows committed are those that writing each change at once leaves.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_scan.h"
#include "storage/edge/new_edges.h"
#include "storage/edge/traversal.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "transaction/savepoint.h"

namespace quillmere::storage::edge {
namespace {

using testing::must;
using testing::query_int;
using testing::take;
using types::PropertyMap;
using types::Value;
using Ids = std::vector<std::uint64_t>;

std::string text_of(const std::vector<NodeId>& ids) {
    std::string out;
    for (const NodeId id : ids) out.append(out.empty() ? "" : " ").append(std::to_string(id.value));
    return out;
}

// Every row of the two adjacency tables, as SQLite quotes them, read behind the storage layer's back.
std::string adjacency_rows(sqlite::Connection& conn) {
    return testing::query_text(
        conn,
        "SELECT coalesce(group_concat(row, ' '), '') FROM (SELECT 'out:' || quote(key) || '=' || quote(value) AS row "
        "FROM adj_out UNION ALL SELECT 'in:' || quote(key) || '=' || quote(value) FROM adj_in)");
}

// The same with every relationship-property row.
std::string relationship_rows(sqlite::Connection& conn) {
    return adjacency_rows(conn) + " | " +
           testing::query_text(conn, "SELECT coalesce(group_concat(quote(key) || '=' || quote(value), ' '), '') FROM "
                                     "(SELECT key, value FROM edge_props ORDER BY key)");
}

class AdjacencyDeltas : public testing::GraphTest {
  protected:
    // Nodes 1 to `count`, committed.
    void nodes(int count) {
        for (int at = 0; at < count; ++at) take(node::create_node(conn(), {}, {}));
    }
    void edge(std::uint64_t src, std::uint64_t dst, std::string_view type) {
        take(create_edge(conn(), NodeId(src), NodeId(dst), type, {}));
    }
};

struct ReaderCase {
    const char* name;
    std::function<std::string(sqlite::Connection&)> read;
    std::string want;
};

// Inside a transaction the changes are held (nothing of them is in the tables yet), and each reader sees them.
TEST_F(AdjacencyDeltas, EveryReaderSeesTheTransactionsOwnChanges) {
    const ReaderCase cases[] = {
        {"neighbours out",
         [](auto& conn) { return text_of(take(get_neighbors(conn, NodeId(1), "R", RelDirection::Outgoing))); }, "2 3"},
        {"neighbours in",
         [](auto& conn) { return text_of(take(get_neighbors(conn, NodeId(1), "R", RelDirection::Incoming))); }, "3"},
        {"neighbours both ways",
         [](auto& conn) { return text_of(take(get_neighbors(conn, NodeId(3), "R", RelDirection::Undirected))); }, "1"},
        {"types of a node",
         [](auto& conn) {
             std::string out;
             for (const auto& [type, ids] : take(get_all_edge_labels(conn, NodeId(1), RelDirection::Outgoing))) {
                 out += type + ":" + text_of(ids) + ";";
             }
             return out;
         },
         "R:2 3;S:4;"},
        {"edge exists",
         [](auto& conn) { return std::string(take(edge_exists(conn, NodeId(1), NodeId(4), "S")) ? "yes" : "no"); },
         "yes"},
        {"breadth-first walk",
         [](auto& conn) {
             return text_of(take(traverse(conn, NodeId(3), "R", RelDirection::Outgoing, 1, 3, std::nullopt)));
         },
         "1 2"},
        {"shortest path",
         [](auto& conn) {
             const std::vector<std::string> types{"R", "S"};
             return text_of(*take(shortest_path(conn, NodeId(3), NodeId(4), types, RelDirection::Outgoing, 5)));
         },
         "3 1 4"},
        {"node deletion",
         [](auto& conn) {
             must(node::delete_node(conn, NodeId(1)));
             return text_of(take(get_neighbors(conn, NodeId(3), "R", RelDirection::Undirected))) + "|" +
                    text_of(take(get_neighbors(conn, NodeId(4), "S", RelDirection::Incoming)));
         },
         "|"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_ = take(db::Database::open_memory());
        nodes(4);
        must(db_.begin_write());
        edge(1, 2, "R");
        edge(1, 3, "R");
        edge(3, 1, "R");
        edge(1, 4, "S");
        ASSERT_GT(kv::pending_adjacency_bytes(conn()), 0u);
        ASSERT_EQ(adjacency_rows(conn()), "");
        EXPECT_EQ(c.read(conn()), c.want);
        must(db_.commit());
    }
}

// A read writes the held changes of its table when they may concern the rows it reads, and only then: reads of
// other nodes' rows (one row, a node's rows, a block of nodes) leave them held.
TEST_F(AdjacencyDeltas, OnlyAReadThatMayMeetHeldChangesWritesThem) {
    struct Case {
        const char* name;
        std::function<void(sqlite::Connection&)> read;
        bool writes;
    };
    const auto neighbours = [](std::uint64_t node, RelDirection direction) {
        return [node, direction](sqlite::Connection& conn) { take(get_neighbors(conn, NodeId(node), "R", direction)); };
    };
    const auto types_of = [](std::uint64_t node) {
        return [node](sqlite::Connection& conn) {
            take(get_all_edge_labels(conn, NodeId(node), RelDirection::Incoming));
        };
    };
    const auto block_of = [](std::uint64_t node) {
        return [node](sqlite::Connection& conn) {
            const std::string types[] = {"R"};
            const std::uint64_t nodes[] = {node};
            must(visit_adjacency_rows(conn, RelDirection::Outgoing, types, nodes,
                                      [](NodeId, std::size_t, std::span<const std::uint64_t>) { return ok_status(); }));
        };
    };
    const Case cases[] = {
        {"the row of another node", neighbours(9, RelDirection::Outgoing), false},
        {"the rows of another node", types_of(9), false},
        {"a block of other nodes", block_of(4000), false},
        {"the other table's row of a node", neighbours(1, RelDirection::Incoming), false},
        {"a row with held changes", neighbours(1, RelDirection::Outgoing), true},
        {"the rows of a node with held changes", types_of(2), true},
        {"a block holding a node with held changes", block_of(200), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_ = take(db::Database::open_memory());
        must(db_.begin_write());
        edge(1, 2, "R");
        edge(1, 3, "R");
        c.read(conn());
        EXPECT_EQ(adjacency_rows(conn()).empty(), !c.writes);
        EXPECT_GT(kv::pending_adjacency_bytes(conn()), 0u);  // the other table's changes are still held
        must(db_.commit());
        EXPECT_EQ(text_of(take(get_neighbors(conn(), NodeId(1), "R", RelDirection::Outgoing))), "2 3");
    }
}

// A script over the row of node 1 (type R): "+n" creates 1->n, "-n" deletes it, "[" opens a statement
// savepoint, "]" releases the innermost, "<" rolls back to it, "?" reads the row. A model of sets follows it.
struct Script {
    std::vector<std::string> steps;
    std::size_t budget;
};

Script random_script(std::mt19937& rng) {
    static constexpr std::size_t kBudgets[] = {kv::kDefaultAdjacencyDeltaBudget, 600, 0};
    Script script{{}, kBudgets[rng() % 3]};
    int depth = 0;
    for (int step = 0; step < 40; ++step) {
        const unsigned pick = rng() % 10;
        if (pick < 4) {
            script.steps.push_back("+" + std::to_string(2 + rng() % 8));
        } else if (pick < 6) {
            script.steps.push_back("-" + std::to_string(2 + rng() % 8));
        } else if (pick < 7) {
            script.steps.push_back("?");
        } else if (pick < 8 || depth == 0) {
            script.steps.push_back("[");
            ++depth;
        } else {
            script.steps.push_back(rng() % 2 == 0 ? "]" : "<");
            --depth;
        }
    }
    for (; depth > 0; --depth) script.steps.push_back(rng() % 2 == 0 ? "]" : "<");
    return script;
}

std::string joined(const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& step : steps) out += step + " ";
    return out;
}

TEST_F(AdjacencyDeltas, SavepointsTakeBackTheirOwnChangesWhateverWasWrittenMeanwhile) {
    std::mt19937 rng(20261213);
    for (int round = 0; round < 150; ++round) {
        const Script script = random_script(rng);
        SCOPED_TRACE(joined(script.steps) + " budget " + std::to_string(script.budget));
        db_ = take(db::Database::open_memory());
        nodes(9);
        edge(1, 5, "R");  // committed before the transaction
        kv::set_adjacency_delta_budget(conn(), script.budget);
        must(db_.begin_write());
        std::set<std::uint64_t> model{5};
        std::vector<std::set<std::uint64_t>> saved;
        std::vector<transaction::StatementSavepoint> savepoints;
        for (const std::string& step : script.steps) {
            if (step == "[") {
                savepoints.push_back(take(transaction::StatementSavepoint::open(conn(), db_.index_generation())));
                saved.push_back(model);
            } else if (step == "]") {
                must(savepoints.back().release());
                savepoints.pop_back();
                saved.pop_back();
            } else if (step == "<") {
                savepoints.back().roll_back();
                savepoints.pop_back();
                model = saved.back();
                saved.pop_back();
            } else if (step == "?") {
                const std::vector<NodeId> read = take(get_neighbors(conn(), NodeId(1), "R", RelDirection::Outgoing));
                ASSERT_EQ(text_of(read), text_of(std::vector<NodeId>(model.begin(), model.end())));
            } else {
                const std::uint64_t other = std::stoull(step.substr(1));
                if (step[0] == '+') {
                    edge(1, other, "R");
                    model.insert(other);
                } else {
                    must(delete_edge(conn(), NodeId(1), NodeId(other), "R"));
                    model.erase(other);
                }
                // A rollback may bring written changes back to pending; the next change keeps to the budget.
                ASSERT_LE(kv::pending_adjacency_bytes(conn()), script.budget);
            }
        }
        must(db_.commit());
        EXPECT_EQ(kv::pending_adjacency_bytes(conn()), 0u);

        // The same edges written at once, without a transaction: the same rows.
        db::Database direct = take(db::Database::open_memory());
        for (int at = 0; at < 9; ++at) take(node::create_node(direct.conn(), {}, {}));
        for (const std::uint64_t other : model) {
            take(create_edge(direct.conn(), NodeId(1), NodeId(other), "R", {}));
        }
        EXPECT_EQ(adjacency_rows(conn()), adjacency_rows(direct.conn()));
    }
}

// A script of batches of new relationships (NewEdges) of two types, relationship deletions, statement savepoints
// and reads, run in one transaction under budgets that write the held rows and changes early or never. Ends and
// sequence numbers past 32 bits share rows with smaller ones (the logs hold those in a wider form), and equal
// property maps come in a row (held once). The tables committed are those that the relationships left at the end
// leave when written at once, outside a transaction (the type counters aside: a type whose relationships all went
// keeps its counter at 0).
TEST_F(AdjacencyDeltas, HeldBatchesCommitWhatWritingThemAtOnceLeaves) {
    struct Edge {
        std::uint64_t src;
        std::uint64_t dst;
        std::string type;
        std::uint64_t seq;
        std::int64_t weight;
    };
    const auto weight_map = [](std::int64_t weight) {
        PropertyMap properties;
        properties.insert_or_assign("w", Value(weight));
        return properties;
    };
    constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
    constexpr std::uint64_t kEnds[] = {1, 2, 3, kFar + 1, kFar + 2};
    constexpr std::size_t kBudgets[] = {kv::kDefaultAdjacencyDeltaBudget, 700, 0};
    std::mt19937 rng(20261214);
    for (int round = 0; round < 120; ++round) {
        const std::size_t budget = kBudgets[rng() % 3];
        std::uint64_t next_seq = rng() % 2 == 0 ? 1 : (std::uint64_t{1} << 32) - 3;
        std::string trace = "budget " + std::to_string(budget) + ":";
        db_ = take(db::Database::open_memory());
        kv::set_adjacency_delta_budget(conn(), budget);
        must(db_.begin_write());
        std::vector<Edge> model;
        std::vector<std::vector<Edge>> saved;
        std::vector<transaction::StatementSavepoint> savepoints;
        const auto any_end = [&] { return kEnds[rng() % std::size(kEnds)]; };
        for (int step = 0; step < 30; ++step) {
            const unsigned pick = rng() % 10;
            if (pick < 5) {
                NewEdges created;
                for (unsigned count = 1 + rng() % 3; count > 0; --count) {
                    const Edge edge{any_end(), any_end(), rng() % 2 == 0 ? "R" : "Q", next_seq++,
                                    static_cast<std::int64_t>(rng() % 2)};
                    must(created.add(NodeId(edge.src), NodeId(edge.dst), edge.type, edge.seq, weight_map(edge.weight)));
                    model.push_back(edge);
                    trace += " +" + std::to_string(edge.src) + edge.type + std::to_string(edge.dst);
                }
                must(created.write(conn()));
            } else if (pick == 5 && !model.empty()) {
                const Edge gone = model[rng() % model.size()];
                must(delete_edge(conn(), NodeId(gone.src), NodeId(gone.dst), gone.type));
                std::erase_if(model, [&](const Edge& edge) {
                    return edge.src == gone.src && edge.dst == gone.dst && edge.type == gone.type;
                });
                trace += " -" + std::to_string(gone.src) + gone.type + std::to_string(gone.dst);
            } else if (pick == 6 && !model.empty()) {
                const Edge& read = model[rng() % model.size()];
                trace += " ?";
                SCOPED_TRACE(trace);
                EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(read.src), NodeId(read.dst), read.type, read.seq)),
                          weight_map(read.weight));
                const std::vector<NodeId> in = take(get_neighbors(conn(), NodeId(read.dst), read.type,
                                                                  RelDirection::Incoming));
                EXPECT_NE(std::find(in.begin(), in.end(), NodeId(read.src)), in.end());
            } else if (pick == 7) {
                savepoints.push_back(take(transaction::StatementSavepoint::open(conn(), db_.index_generation())));
                saved.push_back(model);
                trace += " [";
            } else if (pick >= 8 && !savepoints.empty()) {
                if (pick == 8) {
                    must(savepoints.back().release());
                } else {
                    savepoints.back().roll_back();
                    model = saved.back();
                }
                savepoints.pop_back();
                saved.pop_back();
                trace += pick == 8 ? " ]" : " <";
            }
        }
        for (; !savepoints.empty(); savepoints.pop_back()) must(savepoints.back().release());
        must(db_.commit());

        db::Database direct = take(db::Database::open_memory());
        for (const Edge& edge : model) {
            NewEdges one;
            must(one.add(NodeId(edge.src), NodeId(edge.dst), edge.type, edge.seq, weight_map(edge.weight)));
            must(one.write(direct.conn()));
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(relationship_rows(conn()), relationship_rows(direct.conn()));
    }
}

// What SQLite rolls back by itself (an interrupted write ends the whole transaction) takes the held changes
// with it: the next transaction commits none of them.
TEST_F(AdjacencyDeltas, ATransactionSqliteEndedDropsWhatItHeld) {
    nodes(3);
    must(db_.begin_write());
    edge(1, 2, "R");
    ASSERT_GT(kv::pending_adjacency_bytes(conn()), 0u);
    sqlite3_progress_handler(conn().handle(), 1, [](void*) { return 1; }, nullptr);
    const Status interrupted =
        kv::put(conn(), kv::FixedTable::Nodes, kv::encode_be64(9), std::vector<std::uint8_t>{});
    sqlite3_progress_handler(conn().handle(), 0, nullptr, nullptr);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().message(), "storage error: interrupted");
    ASSERT_FALSE(conn().in_transaction());
    EXPECT_EQ(kv::pending_adjacency_bytes(conn()), 0u);
    (void)db_.rollback();

    must(db_.begin_write());
    edge(2, 3, "R");
    must(db_.commit());
    EXPECT_EQ(text_of(take(get_neighbors(conn(), NodeId(1), "R", RelDirection::Outgoing))), "");
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM adj_out"), 1);
}

}  // namespace
}  // namespace quillmere::storage::edge
