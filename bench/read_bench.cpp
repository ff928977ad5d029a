// Read queries through the handle's query entry beside hand-written SQL over plain tables holding the same
// generated social graph, in one run. The graph: :Person nodes (id, a name of random syllables, age 18..80) with
// about `follows` FOLLOWS relationships out of each, their destinations drawn by a Zipf-like law so a few hubs
// gather most of them, and a LIVES_IN relationship from four persons in five to one of eight :City nodes (cid);
// loaded by the batch calls into a quillmere file with an index on :Person(id) and a trigram full-text index on
// :Person(name), and into a plain SQLite file: person(id, name, age), follows(src, dst) keyed both ways and
// lives_in(person, city). Every workload first runs each of its parameters through both sides and compares the answers;
// a refusal of the engine is reported as the workload's error and the others still run. Then rounds alternate
// which side goes first; the counters are the medians per query and their ratio (engine over SQL), and a table
// of all workloads closes the run. The peak-heap workload runs on a smaller graph of its own.
//   read_bench [--persons=N] [--follows=N] [--heap-persons=N] [--heap-follows=N] [benchmark flags]
//   (or QM_READ_BENCH_PERSONS, QM_READ_BENCH_FOLLOWS, QM_READ_BENCH_HEAP_PERSONS, QM_READ_BENCH_HEAP_FOLLOWS)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/sqlite/connection.h"

// Heap accounting while a measured query runs: the bytes the C++ allocator handed out less those it took back,
// now and at most. Outside a measurement nothing is counted, so the timed rounds pay one test per call; a block
// allocated before a measurement and freed during it lowers the figure, so the peak is of the query's own growth.
// SQLite's allocations are followed by its own status counter instead.
namespace {
std::atomic<bool> g_heap_counting{false};
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (g_heap_counting.load(std::memory_order_relaxed)) {
        const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
        const std::int64_t now = g_heap_now.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    if (g_heap_counting.load(std::memory_order_relaxed)) {
        g_heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    }
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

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

// ---- the graph ----

struct Shape {
    std::int64_t persons = 0;
    std::int64_t follows = 0;  // the mean out-degree
};

struct Settings {
    Shape graph{20'000, 30};
    Shape heap_graph{2'000, 10};
};

Settings& settings() {
    static Settings settings;
    return settings;
}

// Person ids start far from the node ids, so an answer of node ids in place of the `id` property shows.
constexpr std::int64_t kFirstPersonId = 1'000'000;
constexpr double kZipfExponent = 0.75;
constexpr std::size_t kEdgeBatch = 1'000'000;
constexpr std::size_t kSampledPersons = 16;

const char* const kSyllables[] = {"ka", "ri", "to", "va", "mo", "lun", "sa", "ne", "dor", "fi", "gal", "hu", "ja",
                                  "ke", "lo", "mi", "ny", "pe", "qua", "ros", "te", "ul", "vi", "wen", "xa", "yo",
                                  "zu", "bel"};

struct SocialGraph {
    std::vector<std::string> names;  // by person index; the person's id is kFirstPersonId + index
    std::vector<std::int64_t> ages;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> follows;  // (source, destination) person indexes
    std::vector<std::int64_t> city;  // by person index: the city the person LIVES_IN, or -1 for none
};

// A few City nodes; every fifth person lives in none, so an OPTIONAL MATCH of LIVES_IN pads some rows.
constexpr std::int64_t kCities = 8;

SocialGraph generate(const Shape& shape) {
    const auto persons = static_cast<std::size_t>(shape.persons);
    std::mt19937_64 rng(static_cast<std::uint64_t>(shape.persons * 31 + shape.follows));
    SocialGraph graph;
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> syllable_count(2, 4);
    std::uniform_int_distribution<std::int64_t> age(18, 80);
    for (std::size_t at = 0; at < persons; ++at) {
        std::string name;
        for (int count = syllable_count(rng); count > 0; --count) name += kSyllables[syllable(rng)];
        graph.names.push_back(std::move(name));
        graph.ages.push_back(age(rng));
    }
    // Destination rank r (0 first) drawn with weight (r + 1)^-s; the ranks are scattered over the persons.
    std::vector<double> cumulative(persons);
    double total = 0;
    for (std::size_t rank = 0; rank < persons; ++rank) {
        total += std::pow(static_cast<double>(rank + 1), -kZipfExponent);
        cumulative[rank] = total;
    }
    std::vector<std::uint32_t> person_of_rank(persons);
    for (std::size_t rank = 0; rank < persons; ++rank) person_of_rank[rank] = static_cast<std::uint32_t>(rank);
    std::shuffle(person_of_rank.begin(), person_of_rank.end(), rng);
    std::uniform_real_distribution<double> unit(0, total);
    const std::int64_t lowest = std::max<std::int64_t>(1, shape.follows / 2);
    std::uniform_int_distribution<std::int64_t> out_degree(lowest, std::max(lowest, shape.follows * 2 - lowest));
    graph.follows.reserve(persons * static_cast<std::size_t>(shape.follows));
    std::vector<std::uint32_t> mine;
    for (std::size_t source = 0; source < persons; ++source) {
        const auto degree = static_cast<std::size_t>(std::min<std::int64_t>(out_degree(rng), shape.persons - 1));
        mine.clear();
        while (mine.size() < degree) {
            const auto rank = static_cast<std::size_t>(
                std::lower_bound(cumulative.begin(), cumulative.end(), unit(rng)) - cumulative.begin());
            const std::uint32_t destination = person_of_rank[std::min(rank, persons - 1)];
            // No loops and no second relationship between the same two persons.
            if (destination == source || std::find(mine.begin(), mine.end(), destination) != mine.end()) continue;
            mine.push_back(destination);
            graph.follows.emplace_back(static_cast<std::uint32_t>(source), destination);
        }
    }
    for (std::size_t at = 0; at < persons; ++at) {
        graph.city.push_back(at % 5 == 4 ? -1 : static_cast<std::int64_t>(at) % kCities);
    }
    return graph;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The two files of one graph, built once per process and removed at its end.
class GraphFiles {
  public:
    explicit GraphFiles(const Shape& shape) {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-read-bench-" + std::to_string(::getpid()) + "-" + std::to_string(shape.persons));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const Clock::time_point start = Clock::now();
        const SocialGraph graph = generate(shape);
        load_engine(graph);
        load_plain(graph);
        build_seconds_ = seconds_since(start);
        relationships_ = graph.follows.size();
        std::vector<std::size_t> in_degree(graph.names.size());
        for (const auto& [source, destination] : graph.follows) ++in_degree[destination];
        largest_in_degree_ = *std::max_element(in_degree.begin(), in_degree.end());
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<std::int64_t> person(0, shape.persons - 1);
        for (std::size_t at = 0; at < kSampledPersons; ++at) sampled_ids_.push_back(kFirstPersonId + person(rng));
        std::printf("graph of %lld persons: %zu FOLLOWS, largest in-degree %zu, both files built in %.1f s\n",
                    static_cast<long long>(shape.persons), relationships_, largest_in_degree_, build_seconds_);
        std::fflush(stdout);
    }
    ~GraphFiles() {
        engine_.reset();
        plain_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    GraphFiles(const GraphFiles&) = delete;
    GraphFiles& operator=(const GraphFiles&) = delete;

    db::Database& engine() { return *engine_; }
    storage::sqlite::Connection& plain() { return *plain_; }
    // Person ids drawn at random with a fixed seed: the parameters of the queries from one person.
    const std::vector<std::int64_t>& sampled_ids() const { return sampled_ids_; }

  private:
    void load_engine(const SocialGraph& graph) {
        // The limits a host gets when it gives none, so that a refusal is the one a caller would see.
        engine_ = std::make_unique<db::Database>(
            take(db::Database::open_with_config((dir_ / "graph.qm").string(), Config{})));
        db::Database& db = *engine_;
        std::vector<PropertyMap> rows;
        rows.reserve(graph.names.size());
        for (std::size_t at = 0; at < graph.names.size(); ++at) {
            PropertyMap row;
            row.insert_or_assign("id", Value(kFirstPersonId + static_cast<std::int64_t>(at)));
            row.insert_or_assign("name", Value(graph.names[at]));
            row.insert_or_assign("age", Value(graph.ages[at]));
            rows.push_back(std::move(row));
        }
        must(db.begin_write());
        const std::vector<std::int64_t> node_ids = take(db::batch_create_nodes(db, "Person", rows));
        rows.clear();
        const auto node_of = [&](std::uint32_t person) { return types::NodeId(static_cast<std::uint64_t>(node_ids[person])); };
        std::vector<db::EdgeRow> edges;
        for (std::size_t from = 0; from < graph.follows.size(); from += kEdgeBatch) {
            edges.clear();
            const std::size_t to = std::min(graph.follows.size(), from + kEdgeBatch);
            for (std::size_t at = from; at < to; ++at) {
                edges.push_back({node_of(graph.follows[at].first), node_of(graph.follows[at].second), {}});
            }
            must(db::batch_create_edges(db, "FOLLOWS", edges));
        }
        std::vector<PropertyMap> cities;
        for (std::int64_t city = 0; city < kCities; ++city) cities.push_back(PropertyMap{{"cid", Value(city)}});
        const std::vector<std::int64_t> city_ids = take(db::batch_create_nodes(db, "City", cities));
        edges.clear();
        for (std::size_t at = 0; at < graph.city.size(); ++at) {
            if (graph.city[at] < 0) continue;
            edges.push_back({node_of(static_cast<std::uint32_t>(at)),
                             types::NodeId(static_cast<std::uint64_t>(city_ids[static_cast<std::size_t>(graph.city[at])])),
                             {}});
        }
        must(db::batch_create_edges(db, "LIVES_IN", edges));
        must(db.create_index("Person", "id"));
        must(db.create_fulltext_index("Person", "name"));
        must(db.commit());
    }

    // The schema a careful engineer would write for these questions, with the engine file's page cache and
    // memory map, and statistics for the query planner.
    void load_plain(const SocialGraph& graph) {
        plain_ = std::make_unique<storage::sqlite::Connection>(take(storage::sqlite::Connection::open(
            (dir_ / "plain.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)));
        storage::sqlite::Connection& conn = *plain_;
        must(conn.execute_batch(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000; "
            "PRAGMA mmap_size=268435456;"
            "CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT NOT NULL, age INT NOT NULL);"
            "CREATE TABLE follows(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID;"
            "CREATE TABLE lives_in(person INTEGER PRIMARY KEY, city INT NOT NULL);"
            "BEGIN IMMEDIATE"));
        Statement put_person = take(conn.prepare("INSERT INTO person(id, name, age) VALUES (?1, ?2, ?3)"));
        for (std::size_t at = 0; at < graph.names.size(); ++at) {
            must(put_person.bind_int64(1, kFirstPersonId + static_cast<std::int64_t>(at)));
            must(put_person.bind_text(2, graph.names[at]));
            must(put_person.bind_int64(3, graph.ages[at]));
            must(put_person.run());
            put_person.reset();
        }
        Statement put_follow = take(conn.prepare("INSERT INTO follows(src, dst) VALUES (?1, ?2)"));
        for (const auto& [source, destination] : graph.follows) {
            must(put_follow.bind_int64(1, kFirstPersonId + source));
            must(put_follow.bind_int64(2, kFirstPersonId + destination));
            must(put_follow.run());
            put_follow.reset();
        }
        Statement put_home = take(conn.prepare("INSERT INTO lives_in(person, city) VALUES (?1, ?2)"));
        for (std::size_t at = 0; at < graph.city.size(); ++at) {
            if (graph.city[at] < 0) continue;
            must(put_home.bind_int64(1, kFirstPersonId + static_cast<std::int64_t>(at)));
            must(put_home.bind_int64(2, graph.city[at]));
            must(put_home.run());
            put_home.reset();
        }
        must(conn.execute_batch("CREATE INDEX follows_by_dst ON follows(dst, src); COMMIT; ANALYZE"));
    }

    std::filesystem::path dir_;
    std::unique_ptr<db::Database> engine_;
    std::unique_ptr<storage::sqlite::Connection> plain_;
    std::vector<std::int64_t> sampled_ids_;
    double build_seconds_ = 0;
    std::size_t relationships_ = 0;
    std::size_t largest_in_degree_ = 0;
};

GraphFiles& files_of(const Shape& shape) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<GraphFiles>> files;
    std::unique_ptr<GraphFiles>& graph = files[{shape.persons, shape.follows}];
    if (!graph) graph = std::make_unique<GraphFiles>(shape);
    return *graph;
}

// ---- the workloads ----

enum class Params : std::uint8_t { None, PersonId, Substring };
// How two answers are compared: row for row; as multisets of rows (the query does not order them); or as a
// top-k by count, where rows tied on the count may differ (see topk_difference).
enum class Compare : std::uint8_t { Rows, Unordered, TopCounts };

struct Workload {
    const char* name;
    const char* cypher;
    const char* sql;
    Params params;
    Compare compare;
    bool on_heap_graph;  // the small graph, with the peak heap of the query measured
    int rounds;          // interleaved rounds, one timed run of each side per round
    int passes;          // passes over the parameters in each timed run
};

const Workload kWorkloads[] = {
    {"1_hop", "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id", "SELECT dst FROM follows WHERE src = ?1",
     Params::PersonId, Compare::Unordered, false, 21, 20},
    {"2_hops_distinct", "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
     "SELECT count(DISTINCT f2.dst) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst WHERE f1.src = ?1",
     Params::PersonId, Compare::Rows, false, 21, 2},
    {"top3_in_degree",
     "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, count(f) AS n ORDER BY n DESC LIMIT 3",
     "SELECT dst, count(*) AS n FROM follows GROUP BY dst ORDER BY n DESC, dst LIMIT 3", Params::None,
     Compare::TopCounts, false, 7, 1},
    {"filtered_2_hop_count",
     "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
     "RETURN count(*)",
     "SELECT count(*) FROM follows f1 JOIN person b ON b.id = f1.dst JOIN follows f2 ON f2.src = f1.dst "
     "JOIN person c ON c.id = f2.dst WHERE b.age < 50 AND c.age > 25",
     Params::None, Compare::Rows, false, 5, 1},
    {"reach_1_3", "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
     "WITH RECURSIVE reach(node, depth) AS (SELECT dst, 1 FROM follows WHERE src = ?1 "
     "UNION SELECT f.dst, reach.depth + 1 FROM reach JOIN follows f ON f.src = reach.node WHERE reach.depth < 3) "
     "SELECT count(DISTINCT node) FROM reach",
     Params::PersonId, Compare::Rows, false, 11, 1},
    {"substring", "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
     "SELECT count(*) FROM person WHERE instr(name, ?1) > 0", Params::Substring, Compare::Rows, false, 11, 1},
    {"project_sort_top10", "MATCH (p:Person) RETURN p.id AS id, p.age + 1 AS a ORDER BY a, id LIMIT 10",
     "SELECT id, age + 1 AS a FROM person ORDER BY a, id LIMIT 10", Params::None, Compare::Rows, false, 11, 1},
    // A correlated EXISTS against the join that answers the same count, and an OPTIONAL MATCH against the MATCH
    // of the same pattern: the subplan and the Apply against the plain plan.
    {"exists_follows_30",
     "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:FOLLOWS]->(:Person {age: 30}) } RETURN count(*)",
     "SELECT count(*) FROM person p WHERE EXISTS (SELECT 1 FROM follows f JOIN person q ON q.id = f.dst "
     "WHERE f.src = p.id AND q.age = 30)",
     Params::None, Compare::Rows, false, 7, 1},
    {"join_distinct_follows_30",
     "MATCH (p:Person)-[:FOLLOWS]->(:Person {age: 30}) RETURN count(DISTINCT p)",
     "SELECT count(DISTINCT f.src) FROM follows f JOIN person q ON q.id = f.dst WHERE q.age = 30", Params::None,
     Compare::Rows, false, 7, 1},
    {"optional_lives_in", "MATCH (p:Person) OPTIONAL MATCH (p)-[:LIVES_IN]->(c) RETURN count(c)",
     "SELECT count(l.city) FROM person p LEFT JOIN lives_in l ON l.person = p.id", Params::None, Compare::Rows,
     false, 7, 1},
    {"match_lives_in", "MATCH (p:Person)-[:LIVES_IN]->(c) RETURN count(c)",
     "SELECT count(*) FROM person p JOIN lives_in l ON l.person = p.id", Params::None, Compare::Rows, false, 7, 1},
    {"return_1", "RETURN 1", "SELECT 1", Params::None, Compare::Rows, false, 21, 2000},
    // The first row of a label scan: its time stays the same however large the label grows.
    {"scan_limit_1", "MATCH (p:Person) RETURN p.id LIMIT 1", "SELECT id FROM person LIMIT 1", Params::None,
     Compare::Rows, false, 21, 100},
    // Paths, not end pairs: a path may not use a relationship twice, which among paths of three (there are no
    // loops) rules out only a -> b -> a -> b over the same a -> b. The pattern names no type, so a path may also
    // end on a LIVES_IN (a City has no relationship out): the last three terms count those.
    {"peak_heap_var_length", "MATCH (a)-[*1..3]->(b) RETURN count(*)",
     "SELECT (SELECT count(*) FROM follows) "
     "+ (SELECT count(*) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst) "
     "+ (SELECT count(*) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst JOIN follows f3 ON f3.src = f2.dst "
     "WHERE NOT (f3.src = f1.src AND f3.dst = f1.dst)) "
     "+ (SELECT count(*) FROM lives_in) "
     "+ (SELECT count(*) FROM follows f1 JOIN lives_in l ON l.person = f1.dst) "
     "+ (SELECT count(*) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst JOIN lives_in l ON l.person = f2.dst)",
     Params::None, Compare::Rows, true, 5, 1},
};

const char* const kSubstrings[] = {"ka", "dor", "lunsa", "tova", "wenvi", "quaqua", "zzz"};

// One parameter as each side takes it.
struct Param {
    std::optional<PropertyMap> map;            // for the engine; none when the query has no parameter
    std::variant<std::monostate, std::int64_t, std::string> bound;  // for the SQL statement's ?1
    std::string text;                          // for messages
};

std::vector<Param> params_of(const Workload& workload, const GraphFiles& files) {
    std::vector<Param> params;
    switch (workload.params) {
        case Params::None:
            params.push_back({std::nullopt, std::monostate{}, "no parameter"});
            break;
        case Params::PersonId:
            for (const std::int64_t id : files.sampled_ids()) {
                PropertyMap map;
                map.insert_or_assign("id", Value(id));
                params.push_back({std::move(map), id, "$id = " + std::to_string(id)});
            }
            break;
        case Params::Substring:
            for (const char* text : kSubstrings) {
                PropertyMap map;
                map.insert_or_assign("s", Value(text));
                params.push_back({std::move(map), std::string(text), "$s = '" + std::string(text) + "'"});
            }
            break;
    }
    return params;
}

// An answer: its rows, each a list of integers (every workload returns integers only).
using Answer = std::vector<std::vector<std::int64_t>>;

std::string text_of(const Answer& answer) {
    std::string text = "[";
    for (std::size_t at = 0; at < answer.size() && at < 8; ++at) {
        text += at == 0 ? "(" : " (";
        for (std::size_t column = 0; column < answer[at].size(); ++column) {
            text += (column == 0 ? "" : ", ") + std::to_string(answer[at][column]);
        }
        text += ")";
    }
    if (answer.size() > 8) text += " ... " + std::to_string(answer.size()) + " rows";
    return text + "]";
}

Result<cypher::record::ResultTable> run_engine(db::Database& db, const Workload& workload, const Param& param) {
    return db.execute_with_params(workload.cypher, param.map ? &*param.map : nullptr);
}

// The engine's rows as integers, or why they are not.
std::variant<Answer, std::string> engine_answer(const cypher::record::ResultTable& records) {
    Answer answer;
    for (std::size_t at = 0; at < records.size(); ++at) {
        std::vector<std::int64_t>& row = answer.emplace_back();
        const auto values = records.row(at);
        for (std::size_t column = 0; column < values.size(); ++column) {
            const std::int64_t* number = values[column].if_i64();
            if (number == nullptr) {
                return "column " + records.columns()[column] + " holds a value that is not an integer";
            }
            row.push_back(*number);
        }
    }
    return answer;
}

Answer sql_answer(Statement& stmt, const Param& param) {
    if (const auto* id = std::get_if<std::int64_t>(&param.bound)) must(stmt.bind_int64(1, *id));
    if (const auto* text = std::get_if<std::string>(&param.bound)) must(stmt.bind_text(1, *text));
    Answer answer;
    const int columns = sqlite3_column_count(stmt.handle());
    while (take(stmt.step())) {
        std::vector<std::int64_t>& row = answer.emplace_back();
        for (int column = 0; column < columns; ++column) row.push_back(take(stmt.column_int64(column)));
    }
    stmt.reset();
    return answer;
}

// A top-k by count: the counts must be the same list, and every row the engine gives must be a person with that
// in-degree; which of several persons tied on the last count comes first the query leaves open.
std::optional<std::string> topk_difference(const Answer& engine, const Answer& sql, Statement& in_degree) {
    for (const Answer* answer : {&engine, &sql}) {
        for (const std::vector<std::int64_t>& row : *answer) {
            if (row.size() != 2) return "a row is not (id, count)";
        }
    }
    const auto counts = [](const Answer& answer) {
        std::vector<std::int64_t> counts;
        for (const std::vector<std::int64_t>& row : answer) counts.push_back(row.at(1));
        return counts;
    };
    if (counts(engine) != counts(sql)) return "the counts differ";
    std::vector<std::int64_t> ids;
    for (const std::vector<std::int64_t>& row : engine) {
        const Answer degree = sql_answer(in_degree, {std::nullopt, row.at(0), ""});
        if (degree.at(0).at(0) != row.at(1)) return "person " + std::to_string(row.at(0)) + " has another in-degree";
        ids.push_back(row.at(0));
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return "a person comes twice";
    return std::nullopt;
}

std::optional<std::string> difference(const Workload& workload, Answer engine, Answer sql, Statement& in_degree) {
    switch (workload.compare) {
        case Compare::Rows:
            break;
        case Compare::Unordered:
            std::sort(engine.begin(), engine.end());
            std::sort(sql.begin(), sql.end());
            break;
        case Compare::TopCounts:
            return topk_difference(engine, sql, in_degree);
    }
    if (engine != sql) return "the rows differ";
    return std::nullopt;
}

// ---- measuring ----

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The growth of the C++ heap and of SQLite's memory at their peaks while `run` runs.
struct HeapPeak {
    std::int64_t cpp = 0;
    std::int64_t sqlite = 0;
};

template <class Run>
HeapPeak peak_growth(const Run& run) {
    sqlite3_int64 sqlite_before = 0;
    sqlite3_int64 sqlite_peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_before, &sqlite_peak, 1);  // the peak starts afresh
    g_heap_now.store(0);
    g_heap_peak.store(0);
    g_heap_counting.store(true);
    run();
    g_heap_counting.store(false);
    sqlite3_int64 sqlite_now = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_peak, 0);
    return {g_heap_peak.load(), sqlite_peak - sqlite_before};
}

struct Outcome {
    std::string name;
    std::string status;  // "ok", or the failure
    double engine_us = 0;
    double sql_us = 0;
    std::string note;
};

std::vector<Outcome>& outcomes() {
    static std::vector<Outcome> outcomes;
    return outcomes;
}

bool g_answers_differ = false;

void fail(benchmark::State& state, Outcome outcome, const std::string& status) {
    outcome.status = status;
    state.SkipWithError(status.c_str());
    outcomes().push_back(std::move(outcome));
}

// The median time per query of the SQL side alone, over the workload's rounds.
double sql_alone_us(const Workload& workload, Statement& sql, const std::vector<Param>& params) {
    std::vector<double> times;
    for (int round = 0; round < workload.rounds; ++round) {
        const Clock::time_point start = Clock::now();
        for (int pass = 0; pass < workload.passes; ++pass) {
            for (const Param& param : params) benchmark::DoNotOptimize(sql_answer(sql, param).size());
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(times) / static_cast<double>(params.size() * static_cast<std::size_t>(workload.passes));
}

void BM_Read(benchmark::State& state, const Workload* workload_ptr) {
    const Workload& workload = *workload_ptr;
    const Settings& given = settings();
    GraphFiles& files = files_of(workload.on_heap_graph ? given.heap_graph : given.graph);
    db::Database& db = files.engine();
    Statement sql = take(files.plain().prepare(workload.sql));
    Statement in_degree = take(files.plain().prepare("SELECT count(*) FROM follows WHERE dst = ?1"));
    const std::vector<Param> params = params_of(workload, files);
    Outcome outcome{workload.name, "ok", 0, 0, ""};

    if (workload.on_heap_graph) {
        // Measured on the second run, so that the page caches are warm; a refused query shows its heap up to
        // the refusal, and the check below reports the refusal.
        benchmark::DoNotOptimize(run_engine(db, workload, params.front()).ok());
        const HeapPeak engine_peak =
            peak_growth([&] { benchmark::DoNotOptimize(run_engine(db, workload, params.front()).ok()); });
        benchmark::DoNotOptimize(sql_answer(sql, params.front()).size());
        const HeapPeak sql_peak = peak_growth([&] { benchmark::DoNotOptimize(sql_answer(sql, params.front())); });
        state.counters["engine_heap_MiB"] = mebibytes(engine_peak.cpp);
        state.counters["engine_sqlite_MiB"] = mebibytes(engine_peak.sqlite);
        state.counters["sql_sqlite_MiB"] = mebibytes(sql_peak.sqlite);
        char note[160];
        std::snprintf(note, sizeof note, "peak heap: engine %.2f MiB C++ + %.2f MiB SQLite, SQL %.2f MiB SQLite",
                      mebibytes(engine_peak.cpp), mebibytes(engine_peak.sqlite), mebibytes(sql_peak.sqlite));
        outcome.note = note;
    }

    // Both sides must give the same answer to every parameter before either is timed.
    std::size_t engine_rows = 0;
    for (const Param& param : params) {
        auto records = run_engine(db, workload, param);
        if (!records.ok()) {
            // The floor's figure still tells what the engine is to reach.
            outcome.sql_us = sql_alone_us(workload, sql, params);
            return fail(state, outcome, "engine: " + records.error().message() + " (" + param.text + ")");
        }
        auto engine = engine_answer(records.value());
        if (const std::string* why = std::get_if<std::string>(&engine)) return fail(state, outcome, "engine: " + *why);
        const Answer& got = std::get<Answer>(engine);
        engine_rows += got.size();
        const Answer floor = sql_answer(sql, param);
        if (const auto why = difference(workload, got, floor, in_degree)) {
            g_answers_differ = true;
            const std::string status = "ANSWERS DIFFER (" + param.text + "): " + *why + "; engine " +
                                       text_of(got) + ", SQL " + text_of(floor);
            std::fprintf(stderr, "%s: %s\n", workload.name, status.c_str());
            return fail(state, outcome, status);
        }
    }

    std::optional<std::string> refusal;
    const auto engine_run = [&] {
        for (int pass = 0; pass < workload.passes; ++pass) {
            for (const Param& param : params) {
                auto records = run_engine(db, workload, param);
                if (!records.ok()) {
                    refusal = records.error().message() + " (" + param.text + ")";
                    return;
                }
                benchmark::DoNotOptimize(records.value().size());
            }
        }
    };
    const auto sql_run = [&] {
        for (int pass = 0; pass < workload.passes; ++pass) {
            for (const Param& param : params) benchmark::DoNotOptimize(sql_answer(sql, param).size());
        }
    };
    const auto timed = [](const auto& run) {
        const Clock::time_point start = Clock::now();
        run();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> engine_times;
    std::vector<double> sql_times;
    bool engine_first = true;
    for (auto _ : state) {
        if (engine_first) {
            engine_times.push_back(timed(engine_run));
            sql_times.push_back(timed(sql_run));
        } else {
            sql_times.push_back(timed(sql_run));
            engine_times.push_back(timed(engine_run));
        }
        engine_first = !engine_first;
        if (refusal) return fail(state, outcome, "engine, while timed: " + *refusal);
    }
    const auto queries = static_cast<double>(params.size() * static_cast<std::size_t>(workload.passes));
    outcome.engine_us = median(engine_times) / queries;
    outcome.sql_us = median(sql_times) / queries;
    state.counters["params"] = static_cast<double>(params.size());
    state.counters["rows"] = static_cast<double>(engine_rows) / static_cast<double>(params.size());
    state.counters["engine_us"] = outcome.engine_us;
    state.counters["sql_us"] = outcome.sql_us;
    state.counters["ratio"] = outcome.engine_us / outcome.sql_us;
    outcomes().push_back(std::move(outcome));
}

// ---- the command line ----


void print_summary() {
    const Settings& given = settings();
    std::printf("\nread workloads, graph of %lld persons x ~%lld FOLLOWS (peak heap: %lld x ~%lld); medians per "
                "query of interleaved rounds\n",
                static_cast<long long>(given.graph.persons), static_cast<long long>(given.graph.follows),
                static_cast<long long>(given.heap_graph.persons), static_cast<long long>(given.heap_graph.follows));
    std::printf("%-22s %14s %14s %9s  %s\n", "workload", "engine_us", "sql_us", "ratio", "status");
    for (const Outcome& outcome : outcomes()) {
        if (outcome.status == "ok") {
            std::printf("%-22s %14.1f %14.1f %9.2f  ok", outcome.name.c_str(), outcome.engine_us, outcome.sql_us,
                        outcome.engine_us / outcome.sql_us);
        } else {
            char sql_us[32] = "-";  // the floor alone, when the engine refused
            if (outcome.sql_us > 0) std::snprintf(sql_us, sizeof sql_us, "%.1f", outcome.sql_us);
            std::printf("%-22s %14s %14s %9s  FAILED: %s", outcome.name.c_str(), "-", sql_us, "-",
                        outcome.status.c_str());
        }
        if (!outcome.note.empty()) std::printf("  [%s]", outcome.note.c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    Settings& given = settings();
    given.graph.persons = knob(args, "read_bench", "persons", "QM_READ_BENCH_PERSONS", given.graph.persons);
    given.graph.follows = knob(args, "read_bench", "follows", "QM_READ_BENCH_FOLLOWS", given.graph.follows);
    given.heap_graph.persons = knob(args, "read_bench", "heap-persons", "QM_READ_BENCH_HEAP_PERSONS", given.heap_graph.persons);
    given.heap_graph.follows = knob(args, "read_bench", "heap-follows", "QM_READ_BENCH_HEAP_FOLLOWS", given.heap_graph.follows);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    for (const Workload& workload : kWorkloads) {
        benchmark::RegisterBenchmark((std::string("read/") + workload.name).c_str(), BM_Read, &workload)
            ->Iterations(workload.rounds)
            ->Unit(benchmark::kMillisecond);
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    std::printf("load average at the end: %s\n", load_average().c_str());
    if (g_answers_differ) {
        std::fprintf(stderr, "read_bench: the engine and SQL gave different answers (see above)\n");
        return 1;
    }
    return 0;
}
