// The catalogues remembered per connection must follow every schema change: this connection's, a rolled-back
// one that brings an old schema cookie back, and another connection's.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/catalogue/schema_memo.h"
#include "storage/index/index_test_util.h"

namespace quillmere::testing {
namespace {

using types::ErrorKind;

class SchemaMemo : public IndexTest {};

PropertyMap get_props(db::Database& db, NodeId id) { return take(storage::node::get_node(db.conn(), id)).properties; }

TEST_F(SchemaMemo, RolledBackIndexIsForgottenWhenTheCookieComesBack) {
    must(db_.begin_write());
    must(storage::index::create_composite_index(conn(), "P", Names{"x"}));
    create({"P"}, {{"x", 1}});  // the memo now knows P(x)
    must(db_.rollback());

    // One schema change again: the cookie is back at the value the memo was filled at.
    must(db_.begin_write());
    must(storage::index::create_composite_index(conn(), "P", Names{"y"}));
    const NodeId n = create({"P"}, {{"x", 1}, {"y", 2}});
    EXPECT_EQ(lookup("P", "y", Value(2)), ids({n}));
    EXPECT_EQ(take(storage::index::list_all_indexes(conn())),
              (std::vector<storage::index::IndexInfo>{{"P", {"y"}}}));
    must(db_.commit());
}

TEST_F(SchemaMemo, DropInsideTheTransactionIsSeenAtOnce) {
    must(storage::index::create_composite_index(conn(), "P", Names{"x"}));
    create({"P"}, {{"x", 1}});
    must(storage::index::drop_composite_index(conn(), "P", Names{"x"}));
    create({"P"}, {{"x", 2}});  // would fail with "no such table" on a stale memo
    EXPECT_EQ(take(storage::index::list_indexes_for_label(conn(), "P")).size(), 0u);
}

// A rollback empties the memo only where it may hold a schema the rollback undid: one filled at a committed schema
// outlives the rollback of a transaction that wrote rows, and one filled over the transaction's own schema change
// goes, even where a later change brings the same cookie back.
TEST_F(SchemaMemo, RollbackEmptiesItOnlyWhenFilledOverOwnWrites) {
    const auto fill = [&] {
        take(storage::catalogue::schema_memo(conn()))->index_tables = std::vector<std::string>{"remembered"};
    };
    const auto is_kept = [&] { return take(storage::catalogue::schema_memo(conn()))->index_tables.has_value(); };
    struct Case {
        const char* name;
        std::function<void()> steps;
        bool is_kept;
    };
    const Case kCases[] = {
        {"filled before a transaction that wrote rows",
         [&] {
             fill();
             must(db_.begin_write());
             create({"P"}, {{"x", 1}});
             EXPECT_TRUE(is_kept());
             must(db_.rollback());
         },
         true},
        {"filled over a schema change that was rolled back, its cookie then reused",
         [&] {
             must(db_.begin_write());
             must(storage::index::create_composite_index(conn(), "P", Names{"y"}));
             fill();
             must(db_.rollback());
             must(db_.begin_write());
             must(storage::index::create_composite_index(conn(), "P", Names{"z"}));
             EXPECT_FALSE(is_kept());
             must(db_.rollback());
         },
         false},
        {"filled over a schema change that was committed",
         [&] {
             must(db_.begin_write());
             must(storage::index::create_composite_index(conn(), "P", Names{"x"}));
             fill();
             must(db_.commit());
             EXPECT_TRUE(is_kept());
             must(db_.begin_write());
             create({"P"}, {{"x", 1}});
             must(db_.rollback());
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.steps();
        const std::optional<std::vector<std::string>>& tables =
            take(storage::catalogue::schema_memo(conn()))->index_tables;
        EXPECT_EQ(tables.has_value(), c.is_kept);
        if (c.is_kept && tables) {
            EXPECT_EQ(*tables, std::vector<std::string>{"remembered"});
        }
    }
}

TEST(SchemaMemoFile, IndexCreatedByAnotherConnectionIsKept) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    db::Database first = take(db::Database::open_with_config(path, Config{}));
    db::Database second = take(db::Database::open_with_config(path, Config{}));
    must(storage::index::update_indexes_for_node(first.conn(), NodeId(1), Names{"P"}, nullptr,
                                                 PropertyMap{{"x", 1}}));  // fills the first memo
    EXPECT_EQ(take(storage::index::list_indexes_for_label(first.conn(), "P")).size(), 0u);

    must(second.begin_write());
    must(second.create_index("P", "x"));
    must(second.create_fulltext_index("P", "t"));
    must(second.commit());

    must(first.begin_write());
    const NodeId n = take(storage::node::create_node(first.conn(), Names{"P"}, PropertyMap{{"x", 7}, {"t", "abcd"}}));
    must(storage::index::update_indexes_for_node(first.conn(), n, Names{"P"}, nullptr, get_props(first, n)));
    must(storage::fts::update_fts_for_node(first.conn(), n, Names{"P"}, nullptr, get_props(first, n)));
    must(first.commit());
    EXPECT_EQ(take(quillmere::testing::index_ids(second.conn(), "P", "x", Value(7))), ids({n}));
    const auto hits = *take(storage::fts::fulltext_lookup(second.conn(), "P", "t", "bcd"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, static_cast<std::int64_t>(n.value));
}

}  // namespace
}  // namespace quillmere::testing
