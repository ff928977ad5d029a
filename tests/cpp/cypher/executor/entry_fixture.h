// The executor tests' fixture: an in-memory database holding Ann (age 30) -[:KNOWS {since: 2020}]-> Bob (age 25),
// built through storage calls, and whole queries run through the query entry with the handle's caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "cypher/entry/execute.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
using quillmere::testing::Rows;

using quillmere::testing::take;

inline types::PropertyMap props(std::vector<std::pair<std::string, types::Value>> entries) {
    types::PropertyMap map;
    for (auto& [key, value] : entries) map.insert_or_assign(std::move(key), std::move(value));
    return map;
}

class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ann_ = node({"Person"}, props({{"name", "Ann"}, {"age", 30}}));
        bob_ = node({"Person"}, props({{"name", "Bob"}, {"age", 25}}));
        knows_seq_ = edge(ann_, bob_, "KNOWS", props({{"since", 2020}}));
    }

    storage::sqlite::Connection& conn() { return db_.conn(); }
    QueryCaches caches() { return {&db_.parse_cache(), &db_.plan_cache(), &db_.index_generation()}; }

    types::NodeId node(std::vector<std::string> labels, types::PropertyMap properties = {}) {
        return take(storage::node::create_node(conn(), labels, std::move(properties)));
    }
    std::int64_t edge(types::NodeId src, types::NodeId dst, std::string_view type, types::PropertyMap properties = {}) {
        return take(storage::edge::create_edge(conn(), src, dst, type, std::move(properties)));
    }

    // The statement's result table copied into rows.
    Result<Rows> run(std::string_view query, const types::PropertyMap* params = nullptr, ExecContext ctx = {}) {
        return copied_rows(execute_cypher(conn(), query, params, std::move(ctx), caches()));
    }

    // The values of column `column`, one per row (null for a row without it); fails the test on an error.
    std::vector<types::Value> column(std::string_view query, std::string_view name,
                                     const types::PropertyMap* params = nullptr, ExecContext ctx = {}) {
        Result<record::ResultTable> rows = execute_cypher(conn(), query, params, std::move(ctx), caches());
        EXPECT_TRUE(rows.ok()) << query << ": " << (rows.ok() ? "" : rows.error().message());
        std::vector<types::Value> out;
        if (!rows.ok()) return out;
        const std::optional<std::size_t> at = rows->column_index(name);
        for (std::size_t row = 0; row < rows->size(); ++row) {
            out.push_back(at ? rows->row(row)[*at] : types::Value());
        }
        return out;
    }

    db::Database db_ = take(db::Database::open_memory());
    types::NodeId ann_;
    types::NodeId bob_;
    std::int64_t knows_seq_ = 0;  // the KNOWS relationship's sequence number
};

// The display text of a failed result, or "ok".
template <class T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? std::string("ok") : result.error().message();
}

}  // namespace quillmere::cypher::executor::testing
