// MERGE over a batch of rows through the handle's query entry beside hand-written SQLite upserts doing the same
// work on an equivalent table layout, in one run. The graph: `persons` :Person nodes (id, c = 0) with an index on
// :Person(id); the plain file: person(node INTEGER PRIMARY KEY, id, c) with an index on id, one row per node as
// the engine keeps one record per node and one index table. The batch: `rows` distinct ids in random order, half
// of them ids of existing persons (ON MATCH) and half new (ON CREATE), as an import that refreshes some records
// and adds others would send. Each round runs both sides in one write transaction that is then rolled back, so
// every round starts from the same files; only the statement is timed. The sides alternate which goes first; the
// medians of the rounds and their ratio (engine over SQL) are printed with the machine's load.
//   merge_bench [--persons=N] [--rows=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/sqlite/connection.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::median;
using bench::knob;
using bench::load_average;
using bench::must;
using bench::take;
using storage::sqlite::Statement;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFirstPersonId = 1'000'000;
constexpr int kRounds = 15;

constexpr const char* kMergeQuery =
    "UNWIND $rows AS r MERGE (p:Person {id: r.id}) ON CREATE SET p.c = 1 ON MATCH SET p.c = p.c + 1";
constexpr const char* kCheckQuery = "MATCH (p:Person) RETURN count(p) AS n, sum(p.c) AS c";

struct Settings {
    std::int64_t persons = 100'000;
    std::int64_t rows = 10'000;
};

Settings& settings() {
    static Settings settings;
    return settings;
}

// The batch: half existing ids, half new ones, shuffled.
std::vector<std::int64_t> batch_ids(const Settings& given) {
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> existing(static_cast<std::size_t>(given.persons));
    for (std::size_t at = 0; at < existing.size(); ++at) existing[at] = kFirstPersonId + static_cast<std::int64_t>(at);
    std::shuffle(existing.begin(), existing.end(), rng);
    const auto matched = static_cast<std::size_t>(std::min(given.rows / 2, given.persons));
    std::vector<std::int64_t> ids(existing.begin(), existing.begin() + static_cast<std::ptrdiff_t>(matched));
    for (std::int64_t at = 0; static_cast<std::int64_t>(ids.size()) < given.rows; ++at) {
        ids.push_back(kFirstPersonId + given.persons + at);
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

class Files {
  public:
    explicit Files(const Settings& given) {
        dir_ = std::filesystem::temp_directory_path() / ("qm-merge-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        load_engine(given);
        load_plain(given);
    }
    ~Files() {
        engine_.reset();
        plain_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    db::Database& engine() { return *engine_; }
    storage::sqlite::Connection& plain() { return *plain_; }

  private:
    void load_engine(const Settings& given) {
        engine_ = std::make_unique<db::Database>(
            take(db::Database::open_with_config((dir_ / "graph.qm").string(), Config{})));
        std::vector<PropertyMap> rows;
        for (std::int64_t at = 0; at < given.persons; ++at) {
            PropertyMap row;
            row.insert_or_assign("id", Value(kFirstPersonId + at));
            row.insert_or_assign("c", Value(std::int64_t{0}));
            rows.push_back(std::move(row));
        }
        must(engine_->begin_write());
        take(db::batch_create_nodes(*engine_, "Person", rows));
        must(engine_->create_index("Person", "id"));
        must(engine_->commit());
    }

    // The page cache and memory map of the engine's file.
    void load_plain(const Settings& given) {
        plain_ = std::make_unique<storage::sqlite::Connection>(take(storage::sqlite::Connection::open(
            (dir_ / "plain.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)));
        must(plain_->execute_batch(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000; "
            "PRAGMA mmap_size=268435456;"
            "CREATE TABLE person(node INTEGER PRIMARY KEY, id INTEGER NOT NULL, c INTEGER);"
            "BEGIN IMMEDIATE"));
        Statement put = take(plain_->prepare("INSERT INTO person(id, c) VALUES (?1, 0)"));
        for (std::int64_t at = 0; at < given.persons; ++at) {
            must(put.bind_int64(1, kFirstPersonId + at));
            must(put.run());
            put.reset();
        }
        must(plain_->execute_batch("CREATE INDEX person_by_id ON person(id); COMMIT; ANALYZE"));
    }

    std::filesystem::path dir_;
    std::unique_ptr<db::Database> engine_;
    std::unique_ptr<storage::sqlite::Connection> plain_;
};

// The hand-written side: per row, find the node by id, then update it or insert a new one.
class PlainUpserts {
  public:
    explicit PlainUpserts(storage::sqlite::Connection& conn)
        : find_(take(conn.prepare("SELECT node FROM person WHERE id = ?1"))),
          bump_(take(conn.prepare("UPDATE person SET c = c + 1 WHERE node = ?1"))),
          insert_(take(conn.prepare("INSERT INTO person(id, c) VALUES (?1, 1)"))) {}

    void run(const std::vector<std::int64_t>& ids) {
        for (const std::int64_t id : ids) {
            must(find_.bind_int64(1, id));
            const bool found = take(find_.step());
            const std::int64_t node = found ? take(find_.column_int64(0)) : 0;
            find_.reset();
            Statement& write = found ? bump_ : insert_;
            must(write.bind_int64(1, found ? node : id));
            must(write.run());
            write.reset();
        }
    }

  private:
    Statement find_;
    Statement bump_;
    Statement insert_;
};

// (persons, sum of c) after one run of each side, before its rollback.
std::pair<std::int64_t, std::int64_t> engine_totals(db::Database& db) {
    const auto rows = take(db.execute_with_params(kCheckQuery, nullptr));
    const auto fields = rows.row(0);
    return {*fields[0].if_i64(), *fields[1].if_i64()};
}

std::pair<std::int64_t, std::int64_t> plain_totals(storage::sqlite::Connection& conn) {
    Statement totals = take(conn.prepare("SELECT count(*), sum(c) FROM person"));
    if (!take(totals.step())) {
        std::fprintf(stderr, "merge_bench: no totals row\n");
        std::abort();
    }
    return {take(totals.column_int64(0)), take(totals.column_int64(1))};
}

struct Figures {
    double engine_ms = 0;
    double sql_ms = 0;
};

std::optional<Figures>& figures() {
    static std::optional<Figures> figures;
    return figures;
}

void BM_MergeRows(benchmark::State& state) {
    const Settings& given = settings();
    Files files(given);
    db::Database& db = files.engine();
    storage::sqlite::Connection& plain = files.plain();
    PlainUpserts upserts(plain);
    const std::vector<std::int64_t> ids = batch_ids(given);
    types::List rows;
    rows.reserve(ids.size());
    for (const std::int64_t id : ids) {
        PropertyMap row;
        row.insert_or_assign("id", Value(id));
        rows.emplace_back(std::move(row));
    }
    PropertyMap params;
    params.insert_or_assign("rows", Value(std::move(rows)));

    const auto engine_run = [&](bool check) {
        must(db.begin_write());
        const Clock::time_point start = Clock::now();
        take(db.execute_with_params(kMergeQuery, &params));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::optional<std::pair<std::int64_t, std::int64_t>> totals;
        if (check) totals = engine_totals(db);
        must(db.rollback());
        return std::make_pair(ms, totals);
    };
    const auto sql_run = [&](bool check) {
        must(plain.execute_batch("BEGIN IMMEDIATE"));
        const Clock::time_point start = Clock::now();
        upserts.run(ids);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::optional<std::pair<std::int64_t, std::int64_t>> totals;
        if (check) totals = plain_totals(plain);
        must(plain.execute_batch("ROLLBACK"));
        return std::make_pair(ms, totals);
    };

    // Both sides must leave the same persons and counters before either is timed.
    const auto engine_after = engine_run(true).second;
    const auto sql_after = sql_run(true).second;
    if (engine_after != sql_after) {
        std::fprintf(stderr, "merge_bench: the sides differ: engine %lld persons, c %lld; SQL %lld persons, c %lld\n",
                     static_cast<long long>(engine_after->first), static_cast<long long>(engine_after->second),
                     static_cast<long long>(sql_after->first), static_cast<long long>(sql_after->second));
        state.SkipWithError("the sides differ");
        return;
    }

    std::vector<double> engine_times;
    std::vector<double> sql_times;
    bool engine_first = true;
    for (auto _ : state) {
        if (engine_first) {
            engine_times.push_back(engine_run(false).first);
            sql_times.push_back(sql_run(false).first);
        } else {
            sql_times.push_back(sql_run(false).first);
            engine_times.push_back(engine_run(false).first);
        }
        engine_first = !engine_first;
    }
    const Figures measured{median(engine_times), median(sql_times)};
    state.counters["engine_ms"] = measured.engine_ms;
    state.counters["sql_ms"] = measured.sql_ms;
    state.counters["ratio"] = measured.engine_ms / measured.sql_ms;
    figures() = measured;
}


}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    Settings& given = settings();
    given.persons = knob(args, "merge_bench", "persons", nullptr, given.persons);
    given.rows = knob(args, "merge_bench", "rows", nullptr, given.rows);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RegisterBenchmark("merge/unwind_rows", BM_MergeRows)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const std::optional<Figures>& measured = figures()) {
        std::printf("\nMERGE of %lld rows (half matched, half created) on %lld persons; medians of %d interleaved "
                    "rounds\nengine %.1f ms, SQL %.1f ms, ratio %.2f\n",
                    static_cast<long long>(given.rows), static_cast<long long>(given.persons), kRounds,
                    measured->engine_ms, measured->sql_ms, measured->engine_ms / measured->sql_ms);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return figures() ? 0 : 1;
}
