// The handle's nine index operations: the write-transaction requirement, the rise of the index generation on
// success only, and errors passed through unchanged.
#include <functional>

#include <gtest/gtest.h>

#include "storage/index/index_test_util.h"

namespace quillmere::testing {
namespace {

using types::ErrorKind;

// The name serves two tests: one builds the expected error text from it, the other picks
// operations by its create or drop prefix. It must equal the operation name that the handle puts
// in its own error.
struct Operation {
    std::string name;
    std::function<Status(db::Database&)> run;
};

const Names kComposite = {"name", "age"};

// The order matters, because tests run the table from top to bottom in one transaction: the two
// property indexes and the fulltext index on Doc(title) are created before the entries that drop
// them. A full run leaves three fulltext indexes, on Doc(body), Doc(tags) and Note(name, age), and
// no property index.
const Operation kOperations[] = {
    {"create_index", [](db::Database& db) { return db.create_index("Person", "name"); }},
    {"drop_index", [](db::Database& db) { return db.drop_index("Person", "name"); }},
    {"create_composite_index", [](db::Database& db) { return db.create_composite_index("Person", kComposite); }},
    {"drop_composite_index", [](db::Database& db) { return db.drop_composite_index("Person", kComposite); }},
    {"create_fulltext_index", [](db::Database& db) { return db.create_fulltext_index("Doc", "title"); }},
    {"create_fulltext_index_ci", [](db::Database& db) { return db.create_fulltext_index_ci("Doc", "body"); }},
    {"create_fulltext_index_word", [](db::Database& db) { return db.create_fulltext_index_word("Doc", "tags"); }},
    {"create_fulltext_index_word_multi",
     [](db::Database& db) { return db.create_fulltext_index_word_multi("Note", kComposite); }},
    {"drop_fulltext_index", [](db::Database& db) { return db.drop_fulltext_index("Doc", "title"); }},
};

class HandleIndexOps : public IndexTest {
  protected:
    std::uint64_t generation() { return db_.index_generation().current(); }
};

TEST_F(HandleIndexOps, EachOperationNeedsAWriteTransaction) {
    for (const bool in_read : {false, true}) {
        if (in_read) must(db_.begin_read());
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(op.name);
            const std::uint64_t before = generation();
            // The log starts after begin_read, so whatever that call runs is not in it. An empty
            // list then shows that the refusal came before the operation started any SQL.
            StatementLog log(conn());
            expect_error(op.run(db_), ErrorKind::Transaction,
                         "transaction error: " + op.name + ": requires an active write transaction (state: " +
                             (in_read ? "Read" : "None") + ")\n  hint: call begin_write before this operation");
            EXPECT_EQ(log.texts(), std::vector<std::string>{});
            EXPECT_EQ(generation(), before);
        }
        if (in_read) must(db_.rollback());
    }
    // The backslash makes the underscore literal; unescaped, LIKE takes it for any one character,
    // and a name such as nodes would match too. The pattern covers both node_idx and node_fts
    // tables.
    EXPECT_EQ(rows("sqlite_master WHERE name LIKE 'node\\_%' ESCAPE '\\'"), 0);
}

TEST_F(HandleIndexOps, SuccessRaisesTheGenerationByOneAndFailureLeavesIt) {
    must(db_.begin_write());
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        const std::uint64_t before = generation();
        must(op.run(db_));
        EXPECT_EQ(generation(), before + 1);
    }
    // Failures of the storage operation come back unchanged and leave the generation.
    const std::uint64_t before = generation();
    // The loop has already dropped this index, so there is nothing to find. The word index in the
    // next check still stands, because the table's one fulltext drop is for Doc(title).
    expect_error(db_.drop_index("Person", "name"), ErrorKind::IndexNotFound, "index not found: :Person(name)");
    expect_error(db_.create_fulltext_index_word("Doc", "tags"), ErrorKind::IndexExists,
                 "index already exists: :Doc(tags)\n"
                 "  hint: a fulltext index on this (label, property) already exists");
    expect_error(db_.create_composite_index("Person", Names{}), ErrorKind::InvalidIndex,
                 "invalid index definition: property list cannot be empty");
    expect_error(db_.create_index("Per-son", "name"), ErrorKind::InvalidName,
                 "invalid name 'Per-son': must contain only ASCII letters, digits, or underscores");
    EXPECT_EQ(generation(), before);
    // The four refusals must not spoil the transaction: it still has to commit.
    must(db_.commit());
}

// Each operation reaches its own storage operation: the indexes it leaves behind, with their tokenizers.
TEST_F(HandleIndexOps, EachOperationMakesItsOwnKindOfIndex) {
    using storage::fts::FtsIndexInfo;
    using storage::fts::FtsTokenizerKind;
    using storage::index::IndexInfo;
    must(db_.begin_write());
    for (const Operation& op : kOperations) {
        // The six creations run before the first drop, so that the listings below see them
        // together; running the table straight through would drop three of them on the way.
        if (op.name.starts_with("create")) must(op.run(db_));
    }
    EXPECT_EQ(take(storage::index::list_all_indexes(conn())),
              (std::vector<IndexInfo>{{"Person", {"name"}}, {"Person", {"name", "age"}}}));
    // The three Doc tables follow one naming pattern, so it is the tokenizer kind that shows which
    // operation ran. The index over two properties has a numbered name instead of one spelled from
    // its properties.
    EXPECT_EQ(take(storage::fts::list_all_fulltext_indexes(conn())),
              (std::vector<FtsIndexInfo>{
                  {"Doc", {"title"}, "node_fts$Doc$title", FtsTokenizerKind::Trigram},
                  {"Doc", {"body"}, "node_fts$Doc$body", FtsTokenizerKind::TrigramCi},
                  {"Doc", {"tags"}, "node_fts$Doc$tags", FtsTokenizerKind::Word},
                  {"Note", {"name", "age"}, "node_fts_multi_Note_1", FtsTokenizerKind::Word},
              }));
    for (const Operation& op : kOperations) {
        if (op.name.starts_with("drop")) must(op.run(db_));
    }
    EXPECT_EQ(take(storage::index::list_all_indexes(conn())), std::vector<IndexInfo>{});
    EXPECT_EQ(take(storage::fts::list_all_fulltext_indexes(conn())).size(), 3u);
    EXPECT_EQ(rows("sqlite_master WHERE name = 'node_fts$Doc$title'"), 0);
    must(db_.commit());
}

TEST_F(HandleIndexOps, RollbackNeverLowersTheGeneration) {
    const std::uint64_t start = generation();
    must(db_.begin_write());
    must(db_.create_index("Person", "name"));
    EXPECT_EQ(generation(), start + 1);
    must(db_.rollback());
    // This is a lower bound only: the rollback may raise the number again, but it must not take it
    // back to start.
    EXPECT_GE(generation(), start + 1);
    EXPECT_EQ(rows("sqlite_master WHERE name LIKE 'node_idx%'"), 0);
}

TEST_F(HandleIndexOps, TrigramKindsShareTheirPair) {
    must(db_.begin_write());
    const std::uint64_t start = generation();
    must(db_.create_fulltext_index_ci("Doc", "title"));
    // The kind makes no difference here: the pair of label and property is already taken by the
    // TrigramCi index. One success and one refusal therefore add up to start + 1.
    expect_error(db_.create_fulltext_index("Doc", "title"), ErrorKind::IndexExists,
                 "index already exists: :Doc(title)\n"
                 "  hint: a fulltext index on this (label, property) already exists");
    EXPECT_EQ(generation(), start + 1);
    must(db_.commit());
}

TEST_F(HandleIndexOps, IndexesMadeByTheHandleServeNodeWrites) {
    must(db_.begin_write());
    // This node is written before an index exists, so only the backfill of the three creations
    // below can put it into them. The second node comes later and depends on the upkeep inside
    // create.
    const NodeId old = create({"Person"}, {{"name", "Ann"}, {"age", 30}});
    must(db_.create_index("Person", "name"));
    must(db_.create_composite_index("Person", kComposite));
    must(db_.create_fulltext_index("Person", "name"));
    const NodeId fresh = create({"Person"}, {{"name", "Ann"}, {"age", 31}});
    must(db_.commit());
    EXPECT_EQ(lookup("Person", "name", Value("Ann")), ids({old, fresh}));
    // Both properties are given, so the age separates two nodes that share a name: 31 belongs to
    // fresh, 30 to old.
    EXPECT_EQ(take(storage::index::composite_index_prefix_lookup(conn(), "Person", kComposite,
                                                                 std::vector<Value>{Value("Ann"), Value(31)})),
              ids({fresh}));
    EXPECT_EQ(search("Person", "name", "Ann"), ids({old, fresh}));
}

}  // namespace
}  // namespace quillmere::testing
