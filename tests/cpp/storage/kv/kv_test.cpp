// Key/value rows, id lists and the id allocators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "common/db_test_util.h"
#include "id/id.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"

namespace quillmere::storage {
namespace {

using kv::ByteString;
using testing::take;

// An id is stored as its difference from the one before it (the first from zero), seven bits to a
// byte, low bits first, with the high bit set while more bytes follow. In the worked example 300 -
// 2 = 298: its low seven bits are 42, written as 0xAA, and the remaining 2 is written as 0x02. A
// descending list still round-trips, since 4 - 5 wraps to 2^64 - 1 and adding that to 5 wraps back
// to 4.
TEST(IdList, EncodesDeltaVarints) {
    struct Case { const char* name; std::vector<std::uint64_t> ids; ByteString bytes; };
    const Case cases[] = {
        {"empty", {}, {}},
        {"worked example", {1, 2, 300}, {0x01, 0x01, 0xAA, 0x02}},
        {"delta of 127 and 128", {127, 255}, {0x7F, 0x80, 0x01}},
        {"largest id takes ten bytes",
         {std::numeric_limits<std::uint64_t>::max()},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"descending wraps modulo 2^64", {5, 4}, {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoding::encode_id_list(c.ids), c.bytes);
        EXPECT_EQ(encoding::decode_id_list(c.bytes), c.ids);
    }
}

// Decoding reports no error: it stops at the first varint that is cut off or does not fit in 64
// bits and returns the ids before it. Nine bytes carry 63 bits, so a tenth may hold only bit 63.
// That is why 0x01 is accepted there in the largest id, while 0x02 ends the list.
TEST(IdList, DamagedBytesDecodeToTheCompletePrefix) {
    struct Case { const char* name; ByteString bytes; std::vector<std::uint64_t> ids; };
    const Case cases[] = {
        {"last varint cut off", {0x05, 0x80}, {5}},
        {"only a continuation byte", {0x80}, {}},
        {"eleven-byte varint", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {1}},
        {"tenth byte above bit 64", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoding::decode_id_list(c.bytes), c.ids);
    }
}

// The summary of a list is the count and the least of the ids decode_id_list gives, whether the list ascends
// (short varints, few ids) or not, and for damaged bytes too.
TEST(IdList, SummaryHoldsTheCountAndLeastOfTheDecodedIds) {
    ByteString many_ids;
    // The first delta is 9 and the other 299 are 1, giving the ids 9 to 308: a count too large for
    // one byte, with the least id first.
    for (int at = 0; at < 300; ++at) many_ids.push_back(at == 0 ? 0x09 : 0x01);
    // 300 deltas of 2^56 - 1 each (eight bytes): their sum passes 2^64.
    ByteString many_long_deltas;
    // The least id here is not the first. The 257th sum is 257 * (2^56 - 1), which wraps to 2^56 -
    // 257, just below the first id of 2^56 - 1.
    for (int at = 0; at < 300; ++at) {
        many_long_deltas.insert(many_long_deltas.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    }
    struct Case { const char* name; ByteString bytes; };
    // Lists long enough to be read many bytes at a time: a wrapping varint after 0 to 16 one-byte deltas, so that
    // it falls at every place in a step, and a last varint cut off.
    std::vector<Case> long_lists;
    // The zero deltas repeat id 5, the ten-byte varint then steps back to 4, and the final 2 gives
    // 6. So the least is 4 and the count is ahead + 3, wherever the long varint falls.
    for (std::size_t ahead = 0; ahead <= 16; ++ahead) {
        ByteString bytes{0x05};
        bytes.insert(bytes.end(), ahead, 0x00);
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02});
        long_lists.push_back({"a wrapping varint after one-byte deltas", bytes});
    }
    // Eight bytes, of which the last opens a varint that never ends: the ids are 3 to 9, so the
    // count is 7.
    long_lists.push_back({"a long list whose last varint is cut off", {0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x80}});
    // The deltas are 131, 2^32 - 1, 16384, 0 and 16288. The zero is a repeated id and still
    // counts, so the summary is five ids with 131 the least.
    long_lists.push_back({"a long list of two- to five-byte varints",
                          {0x83, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x80, 0x80, 0x01, 0x00, 0xA0, 0x7F}});
    const Case cases[] = {
        {"empty", {}},
        {"worked example", {0x01, 0x01, 0xAA, 0x02}},
        {"first id zero", {0x00, 0x05, 0x03}},
        {"first id past one byte", {0xAA, 0x02, 0x01}},
        {"eight-byte varint", {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"nine-byte varints", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x80, 0x80, 0x80,
                                    0x80, 0x80, 0x80, 0x80, 0x01}},
        {"descending wraps modulo 2^64", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"many ids", many_ids},
        {"many long deltas wrap", many_long_deltas},
        {"last varint cut off", {0x05, 0x80}},
        {"only a continuation byte", {0x80}},
        {"eleven-byte varint", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"tenth byte above bit 64", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
    };
    // Copied to a vector so that the fixed, long and random lists all go through the one
    // comparison with decode_id_list below.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), long_lists.begin(), long_lists.end());
    // Random lists of up to 5,000 bytes, mostly short varints with runs of continuation bytes here and there.
    std::mt19937 random(7);
    // The generator has a fixed seed and its output is used directly, without a library
    // distribution, so the same lists come up on each run and a failure can be repeated.
    for (int list = 0; list < 3000; ++list) {
        ByteString bytes(random() % 5000);
        // Drawn once per list: at 1 a run of continuation bytes starts wherever the loop looks,
        // while near 400 runs are rare and the list is almost all short varints.
        const unsigned run_odds = 1 + random() % 400;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (random() % run_odds == 0) {
                // The run moves the outer index itself, so it needs its own check against the end.
                // Setting the high bit makes these bytes continue a varint, for one to nine bytes.
                for (std::size_t run = 1 + random() % 9; run > 0 && at < bytes.size(); --run) {
                    bytes[at++] = static_cast<std::uint8_t>(0x80 | random());
                }
            }
            // The run above may have reached the end, which leaves a list cut off inside a varint.
            // Otherwise this byte usually ends the varint, but one time in three it is fully
            // random and may continue it, so varints longer than ten bytes occur too.
            if (at < bytes.size()) {
                bytes[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() & 0x7F);
            }
        }
        all.push_back({"random", bytes});
    }
    for (const Case& c : all) {
        // The bytes are part of the trace because the generated cases share their names.
        SCOPED_TRACE(c.name + ::testing::PrintToString(c.bytes));
        const std::vector<std::uint64_t> ids = encoding::decode_id_list(c.bytes);
        const encoding::IdListSummary summary = encoding::summarize_id_list(c.bytes);
        EXPECT_EQ(summary.count, ids.size());
        // An empty list has no least id and is reported as 0, so only the count tells it from a
        // list holding id 0. The test also keeps min_element's end iterator from being
        // dereferenced.
        EXPECT_EQ(summary.least, ids.empty() ? 0 : *std::min_element(ids.begin(), ids.end()));
    }
}

// The result tells whether the id was there, and a miss leaves the list as it was. The misses
// tried are an id past the last element and an empty list, where a search finds no element to
// compare.
TEST(IdList, RemoveFromSorted) {
    std::vector<std::uint64_t> ids = {1, 2, 3};
    EXPECT_TRUE(encoding::remove_from_sorted(ids, 2));
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_FALSE(encoding::remove_from_sorted(ids, 4));
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3}));
    std::vector<std::uint64_t> empty;
    EXPECT_FALSE(encoding::remove_from_sorted(empty, 0));
}

// The bound is the smallest key above all keys that start with the prefix: drop the trailing 0xFF
// bytes, then add one to the last byte left. So 00 FE FF becomes 00 FF. A prefix that is empty or
// all 0xFF has no such key, and nullopt means the range runs to the end of the table.
TEST(KeyValue, PrefixUpperBound) {
    struct Case { ByteString prefix; std::optional<ByteString> bound; };
    const Case cases[] = {
        {{0x01, 0xFF}, ByteString{0x02}},
        {{0x01, 0x02}, ByteString{0x01, 0x03}},
        {{0xFF, 0xFF}, std::nullopt},
        {{}, std::nullopt},
        {{0x00, 0xFE, 0xFF}, ByteString{0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.prefix));
        EXPECT_EQ(kv::prefix_upper_bound(c.prefix), c.bound);
    }
}

// GoogleTest builds a new fixture object for each test, so the rows and counters one test changes
// are not seen by the next.
class KeyValueTable : public ::testing::Test {
  protected:
    db::Database db_ = take(db::Database::open_memory());
    sqlite::Connection& conn() { return db_.conn(); }
};

TEST_F(KeyValueTable, GetPutRemove) {
    const ByteString key = {0x00, 0x01};
    EXPECT_EQ(take(kv::get(conn(), "adj_out", key)), std::nullopt);
    testing::must(kv::put(conn(), "adj_out", key, ByteString{0xAA}));
    testing::must(kv::put(conn(), "adj_out", key, ByteString{}));  // replaces; an empty value stays a BLOB
    // A key with an empty value must stay distinct from a missing key, which gives nullopt.
    EXPECT_EQ(take(kv::get(conn(), "adj_out", key)), std::optional<ByteString>(ByteString{}));
    EXPECT_TRUE(take(kv::remove(conn(), "adj_out", key)));
    EXPECT_FALSE(take(kv::remove(conn(), "adj_out", key)));

    // Written by plain SQL, since kv::put takes bytes. SQLite keeps the value as TEXT, and get
    // must report the wrong type instead of converting it.
    testing::must(conn().execute_batch("INSERT INTO adj_in VALUES (x'01', 'text value')"));
    const Result<std::optional<ByteString>> not_blob = kv::get(conn(), "adj_in", ByteString{0x01});
    ASSERT_FALSE(not_blob.ok());
    EXPECT_EQ(not_blob.error().message(),
              "storage error: invalid column type TEXT at index 0 (value), expected BLOB");
}

TEST_F(KeyValueTable, ScanPrefixReturnsExactlyThePrefixedKeysInOrder) {
    // Listed in ascending byte order, a shorter key before the longer ones it begins, because the
    // case with the empty prefix expects this array back unchanged.
    const ByteString keys[] = {{0x01}, {0x01, 0x00}, {0x01, 0xFF}, {0x01, 0xFF, 0xFF}, {0x02}, {0xFF},
                               {0xFF, 0xFF}, {0xFF, 0xFF, 0x00}};
    // The key doubles as the value, so a scan that paired a key with another row's value would
    // show up below.
    for (const ByteString& key : keys) testing::must(kv::put(conn(), "edge_props", key, key));
    struct Case { ByteString prefix; std::vector<ByteString> want; };
    const Case cases[] = {
        {{0x01, 0xFF}, {{0x01, 0xFF}, {0x01, 0xFF, 0xFF}}},
        {{0x01}, {{0x01}, {0x01, 0x00}, {0x01, 0xFF}, {0x01, 0xFF, 0xFF}}},
        {{0xFF, 0xFF}, {{0xFF, 0xFF}, {0xFF, 0xFF, 0x00}}},
        {{}, std::vector<ByteString>(std::begin(keys), std::end(keys))},
        {{0x03}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.prefix));
        std::vector<ByteString> got;
        for (const kv::Row& row : take(kv::scan_prefix(conn(), "edge_props", c.prefix))) {
            EXPECT_EQ(row.first, row.second);
            got.push_back(row.first);
        }
        EXPECT_EQ(got, c.want);
    }
}

// Rows are written through the enum and read by name, then the other way round, so both forms must
// reach the same table.
TEST_F(KeyValueTable, FixedTablesAreTheNamedOnes) {
    struct Case { kv::FixedTable table; const char* name; };
    const Case cases[] = {{kv::FixedTable::Nodes, "nodes"},
                          {kv::FixedTable::AdjOut, "adj_out"},
                          {kv::FixedTable::AdjIn, "adj_in"},
                          {kv::FixedTable::EdgeProps, "edge_props"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteString key = {0x07};
        testing::must(kv::put(conn(), c.table, key, ByteString{0x01}));
        EXPECT_EQ(take(kv::get(conn(), c.name, key)), std::optional<ByteString>(ByteString{0x01}));
        testing::must(kv::put(conn(), c.name, ByteString{0x07, 0x00}, ByteString{0x02}));
        const std::vector<kv::Row> rows = take(kv::scan_prefix(conn(), c.table, key));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1], kv::Row(ByteString{0x07, 0x00}, ByteString{0x02}));
        // An empty prefix scans the whole table, so this also shows that it held no rows before
        // the two puts.
        EXPECT_EQ(take(kv::scan_prefix(conn(), c.table, ByteString{})).size(), 2u);
        EXPECT_TRUE(take(kv::remove(conn(), c.table, key)));
        EXPECT_EQ(take(kv::get(conn(), c.table, key)), std::nullopt);
    }
}

TEST_F(KeyValueTable, TableNamesAreChecked) {
    testing::must(conn().execute_batch(
        "CREATE TABLE \"node_idx$Person$name\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID"));
    testing::must(kv::put(conn(), "node_idx$Person$name", ByteString{0x01}, ByteString{0x02}));
    // SQLite cannot bind a table name as a parameter, so a name has to be checked before it joins
    // the SQL text. The fifth entry is a word with a non-ASCII letter in UTF-8; it is refused
    // although the letter is valid text.
    const std::string refused[] = {"", "two words", "a-b", "a\"b", "na\xc3\xafve", "x;DROP TABLE nodes"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        const Status put = kv::put(conn(), name, ByteString{0x01}, ByteString{0x02});
        ASSERT_FALSE(put.ok());
        EXPECT_EQ(put.error().message(),
                  "invalid name '" + name + "': must contain only ASCII letters, digits, or underscores");
    }
}

// The metadata row holds the next value to hand out, as eight big-endian bytes: after ids 1 and 2
// it holds 3. Node ids start at 1 and edge sequence numbers at 0.
TEST_F(KeyValueTable, IdAllocatorsCountFromTheirStart) {
    EXPECT_EQ(take(id::next_node_id(conn())), 1u);
    EXPECT_EQ(take(id::next_node_id(conn())), 2u);
    EXPECT_EQ(testing::query_blob(conn(), "SELECT value FROM metadata WHERE key = 'next_node_id'"), testing::be64(3));
    EXPECT_EQ(take(id::next_edge_seq(conn())), 0u);
    EXPECT_EQ(testing::query_blob(conn(), "SELECT value FROM metadata WHERE key = 'next_edge_seq'"), testing::be64(1));

    // A missing edge counter starts again at 0, whereas a missing node counter is an error, as
    // DamagedCountersAreErrors shows.
    testing::must(conn().execute_batch("DELETE FROM metadata WHERE key = 'next_edge_seq'"));
    EXPECT_EQ(take(id::next_edge_seq(conn())), 0u);  // re-created at 0
    EXPECT_EQ(take(id::next_edge_seq(conn())), 1u);
}

// A run of ids or sequence numbers is taken whole or not at all; the last one may not be the largest value.
TEST_F(KeyValueTable, ReservationsTakeWholeRunsBelowTheLargestValue) {
    struct Case { bool node; const char* stored_hex; std::uint64_t count; std::uint64_t first; std::string error;
                  const char* after_hex; };
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The counter must be able to hold the value after the run. From FF..FD, two ids (max - 2 and
    // max - 1) leave it at the maximum, which marks it exhausted; a third would need the maximum
    // itself, so the whole run is refused.
    const Case cases[] = {
        {true, "0000000000000005", 3, 5, "", "0000000000000008"},
        {true, "FFFFFFFFFFFFFFFD", 2, kMax - 2, "", "FFFFFFFFFFFFFFFF"},
        {true, "FFFFFFFFFFFFFFFD", 3, 0, "transaction error: node ID space exhausted", "FFFFFFFFFFFFFFFD"},
        {false, "0000000000000000", 4, 0, "", "0000000000000004"},
        {false, "FFFFFFFFFFFFFFFE", 1, kMax - 1, "", "FFFFFFFFFFFFFFFF"},
        {false, "FFFFFFFFFFFFFFFE", 2, 0, "transaction error: edge sequence space exhausted", "FFFFFFFFFFFFFFFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored_hex) + " + " + std::to_string(c.count));
        db::Database db = take(db::Database::open_memory());
        const std::string key = c.node ? "next_node_id" : "next_edge_seq";
        testing::must(db.conn().execute_batch("UPDATE metadata SET value = x'" + std::string(c.stored_hex) +
                                              "' WHERE key = '" + key + "'"));
        const Result<std::uint64_t> got =
            c.node ? id::reserve_node_ids(db.conn(), c.count) : id::reserve_edge_seqs(db.conn(), c.count);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(*got, c.first);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), c.error);
        }
        // Checked after failures as well: a refused run must leave the stored counter unchanged.
        EXPECT_EQ(testing::query_text(db.conn(), "SELECT hex(value) FROM metadata WHERE key = '" + key + "'"),
                  c.after_hex);
    }
}

TEST_F(KeyValueTable, DamagedCountersAreErrors) {
    // An empty stored_hex_after marks the case whose row was deleted, where there is no value left
    // to compare.
    struct Case { const char* sql; bool node; std::string message; std::string stored_hex_after; };
    const Case cases[] = {
        {"DELETE FROM metadata WHERE key = 'next_node_id'", true,
         "storage error: query returned no rows: next_node_id", ""},
        {"UPDATE metadata SET value = x'01020304' WHERE key = 'next_node_id'", true,
         "serialization error (): corrupt node ID bytes", "01020304"},
        {"UPDATE metadata SET value = x'FFFFFFFFFFFFFFFF' WHERE key = 'next_node_id'", true,
         "transaction error: node ID space exhausted", "FFFFFFFFFFFFFFFF"},
        {"UPDATE metadata SET value = x'0001' WHERE key = 'next_edge_seq'", false,
         "serialization error (): corrupt edge seq bytes", "0001"},
        {"UPDATE metadata SET value = x'FFFFFFFFFFFFFFFF' WHERE key = 'next_edge_seq'", false,
         "transaction error: edge sequence space exhausted", "FFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        db::Database db = take(db::Database::open_memory());
        testing::must(db.conn().execute_batch(c.sql));
        const Result<std::uint64_t> got = c.node ? id::next_node_id(db.conn()) : id::next_edge_seq(db.conn());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), c.message);
        if (!c.stored_hex_after.empty()) {
            const std::string key = c.node ? "next_node_id" : "next_edge_seq";
            EXPECT_EQ(testing::query_text(db.conn(), "SELECT hex(value) FROM metadata WHERE key = '" + key + "'"),
                      c.stored_hex_after);
        }
    }
}

// A value under eight bytes is corrupt, but extra bytes are ignored on reading: the trailing AA
// does not change the 7. The update then writes a plain eight-byte 8, so the extra byte is gone.
TEST_F(KeyValueTable, LongerCounterValueUsesItsFirstEightBytes) {
    testing::must(conn().execute_batch(
        "UPDATE metadata SET value = x'0000000000000007AA' WHERE key = 'next_node_id'"));
    EXPECT_EQ(take(id::next_node_id(conn())), 7u);
    EXPECT_EQ(testing::query_blob(conn(), "SELECT value FROM metadata WHERE key = 'next_node_id'"), testing::be64(8));
}

}  // namespace
}  // namespace quillmere::storage
