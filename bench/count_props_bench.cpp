// Statements that read nothing of a node's properties, over nodes holding a large property, beside the same
// statements over nodes without properties, in one run. The file: `nodes` :Big nodes, each with a property of
// `kilobytes` KB (1 MB by default), and as many :Small nodes without properties; the nodes of each label are paired
// by :R relationships, the first of each pair to the second. Each statement (a count, an existence test, an id, the
// labels and a label test of a node reached through a hop, a label test inside EXISTS) must cost about the same
// over :Big as over :Small; the count also runs beside hand-written SQLite counting the label's rows on the
// engine's own tables (the label index of the nodes table, as a count of one label's rows needs no more). Each
// round times every side of a statement in turn, the order rotating by round; the medians of the rounds and their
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
#include <utility>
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
        std::vector<std::int64_t> big_ids;
        for (std::int64_t at = 0; at < given.nodes; ++at) {
            PropertyMap row;
            row.insert_or_assign("p", Value(big));
            const std::vector<std::int64_t> one =
                take(db::batch_create_nodes(*db_, "Big", std::vector<PropertyMap>{std::move(row)}));
            big_ids.push_back(one.front());
        }
        const std::vector<std::int64_t> small_ids =
            take(db::batch_create_nodes(*db_, "Small", std::vector<PropertyMap>(static_cast<std::size_t>(given.nodes))));
        std::vector<db::EdgeRow> edges;
        for (const std::vector<std::int64_t>* ids : {&std::as_const(big_ids), &small_ids}) {
            for (std::size_t at = 0; at + 1 < ids->size(); at += 2) {
                edges.push_back(db::EdgeRow{types::NodeId(static_cast<std::uint64_t>((*ids)[at])),
                                            types::NodeId(static_cast<std::uint64_t>((*ids)[at + 1])), {}});
            }
        }
        must(db::batch_create_edges(*db_, "R", edges));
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

// A statement reading nothing of the properties, `L` standing for the label, and the count it gives over the
// file's nodes of one label (`nodes` of them, paired).
struct Workload {
    const char* name;
    const char* text;
    std::int64_t (*expected)(std::int64_t nodes);
};

std::int64_t all(std::int64_t nodes) { return nodes; }
std::int64_t pairs(std::int64_t nodes) { return nodes / 2; }

const Workload kWorkloads[] = {
    {"count", "MATCH (s:L) RETURN count(s) AS n", all},
    {"existence test", "MATCH (s:L) WHERE (s)-[:R]->() RETURN count(*) AS n", pairs},
    {"id through a hop", "MATCH (a:L)-[:R]->(s) RETURN count(id(s)) AS n", pairs},
    {"labels through a hop", "MATCH (a:L)-[:R]->(s) RETURN count(labels(s)) AS n", pairs},
    {"label test at a hop's end", "MATCH (a:L)-[:R]->(s:L) RETURN count(*) AS n", pairs},
    {"label test in EXISTS", "MATCH (a:L) WHERE EXISTS { (a)-[:R]->(:L) } RETURN count(*) AS n", pairs},
};

// The workload's text with `label` in place of L.
std::string text_for(const Workload& workload, const std::string& label) {
    std::string text = workload.text;
    for (std::size_t at = text.find(":L"); at != std::string::npos; at = text.find(":L", at + 1)) {
        text.replace(at + 1, 1, label);
    }
    return text;
}

std::int64_t engine_count(db::Database& db, const std::string& text) {
    const auto rows = take(db.execute_with_params(text, nullptr));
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
    double sql_ms = 0;  // the count only
};

std::vector<std::optional<Figures>>& figures() {
    static std::vector<std::optional<Figures>> figures(std::size(kWorkloads));
    return figures;
}

void BM_NoPropertiesRead(benchmark::State& state, std::size_t workload_at) {
    const Settings& given = settings();
    const Workload& workload = kWorkloads[workload_at];
    File file(given);
    db::Database& db = file.db();
    const std::string big = text_for(workload, "Big");
    const std::string small = text_for(workload, "Small");
    const bool has_sql = workload_at == 0;
    // Each side must count what it should before any is timed.
    const std::int64_t wanted = workload.expected(given.nodes);
    std::vector<std::int64_t> counts{engine_count(db, big), engine_count(db, small)};
    if (has_sql) counts.push_back(sql_count(db, "Big"));
    for (const std::int64_t counted : counts) {
        if (counted != wanted) {
            std::fprintf(stderr, "count_props_bench: %s counted %lld, not %lld\n", workload.name,
                         static_cast<long long>(counted), static_cast<long long>(wanted));
            state.SkipWithError("a side miscounts");
            return;
        }
    }
    std::vector<std::function<void()>> sides{
        [&] { benchmark::DoNotOptimize(engine_count(db, big)); },
        [&] { benchmark::DoNotOptimize(engine_count(db, small)); },
    };
    if (has_sql) sides.emplace_back([&] { benchmark::DoNotOptimize(sql_count(db, "Big")); });
    std::vector<std::vector<double>> times(sides.size());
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
    Figures measured{median(times[0]), median(times[1]), 0};
    if (has_sql) measured.sql_ms = median(times[2]);
    state.counters["big_ms"] = measured.big_ms;
    state.counters["small_ms"] = measured.small_ms;
    figures()[workload_at] = measured;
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
    for (std::size_t at = 0; at < std::size(kWorkloads); ++at) {
        benchmark::RegisterBenchmark((std::string("no_properties_read/") + kWorkloads[at].name).c_str(),
                                     BM_NoPropertiesRead, at)
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond);
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%lld nodes of each label; medians of %d interleaved rounds; with %lld KB properties vs without\n",
                static_cast<long long>(given.nodes), kRounds, static_cast<long long>(given.kilobytes));
    bool measured_all = true;
    for (std::size_t at = 0; at < std::size(kWorkloads); ++at) {
        const std::optional<Figures>& measured = figures()[at];
        if (!measured) {
            measured_all = false;
            continue;
        }
        std::printf("%-26s %9.3f ms %9.3f ms  ratio %5.2f", kWorkloads[at].name, measured->big_ms, measured->small_ms,
                    measured->big_ms / measured->small_ms);
        if (measured->sql_ms > 0) {
            std::printf("   SQL %.3f ms (ratio %.2f)", measured->sql_ms, measured->big_ms / measured->sql_ms);
        }
        std::printf("\n");
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return measured_all ? 0 : 1;
}
