// Pieces of the layout floors: the engine's own tables on a fresh file, written by bare prepared statements
// with the fewest writes the layout allows (each row once, in key order). A benchmark that compares the engine
// with such a floor measures what the engine adds over the file layout itself.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"

namespace quillmere::bench {

// An empty file with the engine's schema and connection settings; a file left at `path` goes first.
inline db::Database fresh_file(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix);
    return take(db::Database::open_with_config(path.string(), Config{}));
}

// A statement of a floor: prepared once, bound, stepped and reset by hand. Any failure ends the run.
class Raw {
  public:
    Raw(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "floor statement failed: %s (%s)\n", sqlite3_errmsg(db), sql.c_str());
            std::abort();
        }
    }
    ~Raw() { sqlite3_finalize(stmt_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    Raw& blob(int at, const void* data, std::size_t size) {
        sqlite3_bind_blob(stmt_, at, data, static_cast<int>(size), SQLITE_STATIC);
        return *this;
    }
    Raw& text(int at, std::string_view text) {
        sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        return *this;
    }
    Raw& integer(int at, std::int64_t value) {
        sqlite3_bind_int64(stmt_, at, value);
        return *this;
    }
    void run() {
        if (sqlite3_step(stmt_) != SQLITE_DONE) std::abort();
        sqlite3_reset(stmt_);
    }
    // Steps once; true while there is a row (then read through handle()), false at the end (then reset).
    bool next() {
        const int code = sqlite3_step(stmt_);
        if (code == SQLITE_ROW) return true;
        if (code != SQLITE_DONE) std::abort();
        sqlite3_reset(stmt_);
        return false;
    }
    sqlite3_stmt* handle() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

inline void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "floor statement failed: %s (%s)\n", sqlite3_errmsg(db), sql);
        std::abort();
    }
}

// A counter of the metadata table, as the engine stores it (8 big-endian bytes); `put` is an
// INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2).
inline void put_counter(Raw& put, const std::string& key, std::uint64_t value) {
    const storage::kv::Be64 bytes = storage::kv::encode_be64(value);
    put.text(1, key).blob(2, bytes.data(), bytes.size()).run();
}

// One adjacency table's rows for one relationship type from (node, other end) pairs: the pairs sorted and made
// unique, each node's list encoded and written once, in key order, through `put` (an insert of key and value).
inline void write_adjacency_lists(Raw& put, std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                  std::string_view type) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<std::uint64_t> ids;
    for (auto run = pairs.begin(); run != pairs.end();) {
        const std::uint64_t node = run->first;
        ids.clear();
        for (; run != pairs.end() && run->first == node; ++run) ids.push_back(run->second);
        const std::vector<std::uint8_t> key = storage::edge::adj_key(types::NodeId(node), type);
        const std::vector<std::uint8_t> value = storage::encoding::encode_id_list(ids);
        put.blob(1, key.data(), key.size()).blob(2, value.data(), value.size()).run();
    }
}

}  // namespace quillmere::bench
