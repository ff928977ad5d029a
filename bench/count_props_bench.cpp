// Counting the nodes of a label whose nodes hold a large property, beside the same count over nodes without
// properties and beside hand-written SQLite counting the label's rows on the engine's own tables, in one run. The
// file: `nodes` :Big nodes, each with a property of `kilobytes` KB (1 MB by default), and as many :Small nodes without properties.
// The statement `MATCH (s:L) RETURN count(s)` reads no property, so over :Big it must cost about what it costs
// over :Small; the SQL side reads the label index of the nodes table, as a count of one label's rows needs no
// more. Each round times the three in turn, the order rotating by round; the medians of the rounds and their
// ratios are printed with the machine's load.
//   count_props_bench [--nodes=N] [--kilobytes=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/sqlite/connection.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::knob;
using bench::load_average;
using bench::median;
using bench::must;
using bench::take;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

struct Settings {
    std::int64_t nodes = 400;
    std::int64_t kilobytes = 1024;
};

Settings& settings() {
    static Settings settings;
    return settings;
}

class File {
  public:
    explicit File(const Settings& given) {
        dir_ = std::filesystem::temp_directory_path() / ("qm-count-props-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<db::Database>(
            take(db::Database::open_with_config((dir_ / "graph.qm").string(), Config{})));
        const std::string big(static_cast<std::size_t>(given.kilobytes) << 10, 'x');
        must(db_->begin_write());
        for (std::int64_t at = 0; at < given.nodes; ++at) {
            PropertyMap row;
            row.insert_or_assign("p", Value(big));
            take(db::batch_create_nodes(*db_, "Big", std::vector<PropertyMap>{std::move(row)}));
        }
        take(db::batch_create_nodes(*db_, "Small", std::vector<PropertyMap>(static_cast<std::size_t>(given.nodes))));
        must(db_->commit());
    }
    ~File() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    db::Database& db() { return *db_; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<db::Database> db_;
};

// The statement's count over label `label`.
std::int64_t engine_count(db::Database& db, const std::string& label) {
    const auto rows = take(db.execute_with_params("MATCH (s:" + label + ") RETURN count(s) AS n", nullptr));
    return *rows.row(0)[0].if_i64();
}

// The hand-written count of the rows whose label column is the label, on the engine's own connection.
std::int64_t sql_count(db::Database& db, const std::string& label) {
    storage::sqlite::Statement count = take(db.conn().prepare("SELECT count(*) FROM nodes WHERE label = ?1"));
    must(count.bind_text(1, label));
    if (!take(count.step())) {
        std::fprintf(stderr, "count_props_bench: no count row\n");
        std::abort();
    }
    return take(count.column_int64(0));
}

struct Figures {
    double big_ms = 0;
    double small_ms = 0;
    double sql_ms = 0;
};

std::optional<Figures>& figures() {
    static std::optional<Figures> figures;
    return figures;
}

void BM_CountLargeProperties(benchmark::State& state) {
    const Settings& given = settings();
    File file(given);
    db::Database& db = file.db();
    // Each side must count every node of its label before any is timed.
    const std::array<std::int64_t, 3> counts{engine_count(db, "Big"), engine_count(db, "Small"), sql_count(db, "Big")};
    for (const std::int64_t counted : counts) {
        if (counted != given.nodes) {
            std::fprintf(stderr, "count_props_bench: counted %lld of %lld nodes\n", static_cast<long long>(counted),
                         static_cast<long long>(given.nodes));
            state.SkipWithError("a side miscounts");
            return;
        }
    }
    const std::array<std::function<void()>, 3> sides{
        [&] { benchmark::DoNotOptimize(engine_count(db, "Big")); },
        [&] { benchmark::DoNotOptimize(engine_count(db, "Small")); },
        [&] { benchmark::DoNotOptimize(sql_count(db, "Big")); },
    };
    std::array<std::vector<double>, 3> times;
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t step = 0; step < sides.size(); ++step) {
            const std::size_t side = (round + step) % sides.size();
            const Clock::time_point start = Clock::now();
            sides[side]();
            times[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        ++round;
    }
    const Figures measured{median(times[0]), median(times[1]), median(times[2])};
    state.counters["big_ms"] = measured.big_ms;
    state.counters["small_ms"] = measured.small_ms;
    state.counters["sql_ms"] = measured.sql_ms;
    figures() = measured;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    Settings& given = settings();
    given.nodes = knob(args, "count_props_bench", "nodes", nullptr, given.nodes);
    given.kilobytes = knob(args, "count_props_bench", "kilobytes", nullptr, given.kilobytes);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RegisterBenchmark("count/large_properties", BM_CountLargeProperties)
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const std::optional<Figures>& measured = figures()) {
        std::printf("\ncount of %lld nodes; medians of %d interleaved rounds\n"
                    "with %lld KB properties %.3f ms, without %.3f ms (ratio %.2f); SQL %.3f ms (ratio %.2f)\n",
                    static_cast<long long>(given.nodes), kRounds, static_cast<long long>(given.kilobytes),
                    measured->big_ms, measured->small_ms, measured->big_ms / measured->small_ms, measured->sql_ms,
                    measured->big_ms / measured->sql_ms);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return figures() ? 0 : 1;
}
