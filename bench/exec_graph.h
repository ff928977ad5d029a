// The generated graph of the query benchmarks and the hand-written SQLite statements of their floors: 20000
// :Person nodes (id, age, name), 20 FOLLOWS relationships each, an index on :Person(id), in one file built once
// per process and then held in a read transaction.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"

namespace quillmere::bench {

using Blob = std::vector<std::uint8_t>;
using types::NodeId;
using types::PropertyMap;
using types::Value;

inline constexpr std::int64_t kPersons = 20000;
inline constexpr std::int64_t kFollows = 20;
inline constexpr std::int64_t kOldAge = 70;

// A statement of the floor: prepared once, stepped and reset by hand.
class Raw {
  public:
    Raw(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
            std::abort();
        }
    }
    ~Raw() { sqlite3_finalize(stmt_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    Raw& blob(int at, const Blob& bytes) {
        sqlite3_bind_blob(stmt_, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Raw& text(int at, const std::string& text) {
        sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::abort();
        return rc == SQLITE_ROW;
    }
    std::span<const std::uint8_t> column(int at) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, at));
        return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, at))};
    }
    std::int64_t integer(int at) const { return sqlite3_column_int64(stmt_, at); }
    void reset() { sqlite3_reset(stmt_); }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

inline Blob be64(std::uint64_t value) {
    const storage::kv::Be64 bytes = storage::kv::encode_be64(value);
    return Blob(bytes.begin(), bytes.end());
}

inline std::uint64_t tail_id(std::span<const std::uint8_t> key) {
    std::uint64_t id = 0;
    for (std::size_t at = key.size() - 8; at < key.size(); ++at) id = (id << 8) | key[at];
    return id;
}

// The person whose `id` property is `n`, and whom it follows: 20 distinct others.
inline std::int64_t followed(std::int64_t n, std::int64_t k) { return (n + 1 + k * 997) % kPersons; }

// The graph file, built once per process and opened read-only-in-spirit by every benchmark.
class Graph {
  public:
    static Graph& get() {
        static Graph graph;
        return graph;
    }
    db::Database& db() { return *db_; }
    sqlite3* raw() { return db_->conn().handle(); }
    NodeId node_of(std::int64_t n) const { return ids_[static_cast<std::size_t>(n)]; }

  private:
    Graph() {
        dir_ = std::filesystem::temp_directory_path() / ("qm-exec-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // No row cap: the interpreter's figures over the whole graph (400000 expanded rows) measure its work.
        Config config;
        config.max_result_rows = 0;
        db_ = std::make_unique<db::Database>(take(db::Database::open_with_config((dir_ / "g.db").string(), config)));
        must(db_->begin_write());
        const std::vector<std::string> person = {"Person"};
        for (std::int64_t n = 0; n < kPersons; ++n) {
            PropertyMap properties;
            properties.insert_or_assign("id", Value(n));
            properties.insert_or_assign("age", Value(n % 90));
            properties.insert_or_assign("name", Value("person " + std::to_string(n)));
            ids_.push_back(take(storage::node::create_node(db_->conn(), person, properties)));
        }
        for (std::int64_t n = 0; n < kPersons; ++n) {
            for (std::int64_t k = 0; k < kFollows; ++k) {
                take(storage::edge::create_edge(db_->conn(), node_of(n), node_of(followed(n, k)), "FOLLOWS", {}));
            }
        }
        must(db_->create_index("Person", "id"));
        must(db_->commit());
        must(db_->begin_read());
    }
    ~Graph() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
    std::unique_ptr<db::Database> db_;
    std::vector<NodeId> ids_;
};

}  // namespace quillmere::bench
