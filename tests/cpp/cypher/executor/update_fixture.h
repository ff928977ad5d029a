// The update tests' fixture: the executor fixture's Ann -[:KNOWS]-> Bob, a fresh start per table case, parallel
// LIKES relationships from Ann to Bob, and reads of what storage holds afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db_test_util.h"
#include "entry_fixture.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::testing {

class UpdateTest : public EntryTest {
  protected:
    // Starts a table case over on a new database holding the fixture's graph.
    void fresh() {
        db_ = take(db::Database::open_memory());
        EntryTest::SetUp();
    }
    void three_likes() {
        for (int since = 1; since <= 3; ++since) edge(ann_, bob_, "LIKES", props({{"since", since}}));
    }
    // The stored map of every LIKES edge from Ann to Bob, in sequence order.
    std::vector<types::PropertyMap> likes() {
        std::vector<types::PropertyMap> out;
        for (auto& [seq, map] : take(storage::edge::get_all_edge_props(conn(), ann_, bob_, "LIKES"))) {
            out.push_back(std::move(map));
        }
        return out;
    }
    types::Node stored(types::NodeId id) { return take(storage::node::get_node(conn(), id)); }
    std::uint64_t label_count(std::string_view label) { return take(stats::get_label_count(conn(), label)); }
    std::uint64_t type_count(std::string_view type) { return take(stats::get_edge_type_count(conn(), type)); }
    std::int64_t count_rows(const std::string& table) {
        return quillmere::testing::query_int(conn(), "SELECT count(*) FROM " + table);
    }
};

}  // namespace quillmere::cypher::executor::testing
