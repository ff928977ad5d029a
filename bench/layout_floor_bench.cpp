// How far the engine is from what its file layout allows, for reads and MERGE. On each file the engine built, one
// run times three things in interleaved rounds: the engine's Cypher through the handle's query entry; the layout
// floor, hand-written reads on the engine's own tables (layout_floor_queries.h over floor_reads.h: the fewest
// B-tree searches the layout allows, decoding only the properties the query reads); and the same work as plain
// SQL on an ordinary schema (persons(id PRIMARY KEY, name, age, city), follows(src, dst) keyed both ways, an FTS5
// trigram table on the names). Where a floor may use what it learned of a relationship type (no parallel
// relationships; the type's counter exact), a second floor that learns nothing is timed beside it ("general").
// The top-3 in-degree floor reads the ids of its three top nodes alone, exact only while no two persons share an
// id and each has one; two floors exact for every file are timed beside it (kExactFloors): each counted node's
// id read from its node row, or from one pass over the :Person(id) index.
//
// Two graphs: persons (id, name, age, city) with 15..46 FOLLOWS out of each to other persons at random, an index
// on :Person(id) and a trigram full-text index on :Person(name); and a graph of --knows-persons persons with
// --knows KNOWS at random and a LIVES_IN from each to one of 50 :City nodes (name), the city also as a property.
// Every side's answer to every parameter is compared before anything is timed; a difference fails that workload
// and the run (its exit status). Before that, each floor is checked against the engine on small graphs holding parallel relationships,
// adjacency entries without a property row, self-loops and nodes with several labels, and once more after a
// second connection has written. Medians per query of the rounds and the ratios are printed with the load.
//   layout_floor_bench [--persons=N] [--knows-persons=N] [--knows=N] [--scale=N] [benchmark flags]
//   (--scale divides the rounds' parameter counts, for a quick run)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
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
#include "layout_floor.h"
#include "layout_floor_queries.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::knob;
using bench::load_average;
using bench::median;
using bench::must;
using bench::Raw;
using bench::take;
using bench::floor::Answer;
using bench::floor::blob_of;
using bench::floor::cell;
using bench::floor::Floor;
using bench::floor::Knowledge;
using bench::floor::MergeRow;
using bench::floor::Param;
using bench::floor::Reads;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFirstPersonId = 1'000'000;
constexpr std::int64_t kCities = 50;
const char* const kSyllables[] = {"ka", "ri", "to", "va", "mo", "lun", "sa", "ne", "dor", "fi",
                                  "gal", "hu", "ja", "ke", "lo", "mi", "ny", "pe", "qua", "ros",
                                  "te", "ul", "vi", "wen", "xa", "yo", "zu", "bel"};
const char* const kSubstrings[] = {"dor", "lunsa", "tova", "quaqua", "zzz"};

struct Settings {
    std::int64_t persons = 100'000;
    std::int64_t knows_persons = 50'000;
    std::int64_t knows = 500'000;
    std::int64_t scale = 1;
};

Settings& settings() {
    static Settings settings;
    return settings;
}

// ---- answers ----

std::string sql_cell(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return cell(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT: return "f:" + std::to_string(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT: return "s:" + std::string(bench::floor::text_of(stmt, column));
        case SQLITE_NULL: return "null";
        default: return "other";
    }
}

std::string text_of(const Answer& answer) {
    std::string text = "[";
    for (std::size_t at = 0; at < answer.size() && at < 6; ++at) {
        text += at == 0 ? "(" : " (";
        for (std::size_t column = 0; column < answer[at].size(); ++column) {
            text += (column == 0 ? "" : ", ") + answer[at][column];
        }
        text += ")";
    }
    if (answer.size() > 6) text += " ... " + std::to_string(answer.size()) + " rows";
    return text + "]";
}

// How two answers are compared: row for row; as multisets; or as a top-k by a count in the last column, where
// rows tied on the last count may differ: the counts must agree, and each row's count must be the count of its
// key in the other answer's full ranking (`ranking`).
enum class Compare : std::uint8_t { Rows, Unordered, TopCounts };

std::optional<std::string> difference(Compare compare, Answer a, Answer b,
                                      const std::map<std::string, std::int64_t>* ranking) {
    if (compare == Compare::Unordered) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
    }
    if (compare != Compare::TopCounts) {
        if (a != b) return "the rows differ";
        return std::nullopt;
    }
    if (a.size() != b.size()) return "the row counts differ";
    for (std::size_t at = 0; at < a.size(); ++at) {
        if (a[at].size() != 2 || b[at].size() != 2 || a[at][1] != b[at][1]) return "the counts differ";
        if (ranking != nullptr) {
            for (const Answer* side : {&a, &b}) {
                const auto found = ranking->find((*side)[at][0]);
                if (found == ranking->end() || cell(found->second) != (*side)[at][1]) {
                    return (*side)[at][0] + " does not have the count given";
                }
            }
        }
    }
    return std::nullopt;
}

// ---- the graphs ----

struct Person {
    std::string name;
    std::int64_t age = 0;
    std::int64_t city = 0;
};

std::vector<Person> make_persons(std::size_t count, std::mt19937_64& rng) {
    std::uniform_int_distribution<std::size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> syllables(2, 4);
    std::uniform_int_distribution<std::int64_t> age(18, 80);
    std::uniform_int_distribution<std::int64_t> city(0, kCities - 1);
    std::vector<Person> persons(count);
    for (Person& person : persons) {
        for (int left = syllables(rng); left > 0; --left) person.name += kSyllables[syllable(rng)];
        person.age = age(rng);
        person.city = city(rng);
    }
    return persons;
}

std::string city_name(std::int64_t city) { return "City" + std::to_string(city); }

PropertyMap person_map(const Person& person, std::int64_t id) {
    PropertyMap map;
    map.insert_or_assign("id", Value(id));
    map.insert_or_assign("name", Value(person.name));
    map.insert_or_assign("age", Value(person.age));
    map.insert_or_assign("city", Value(city_name(person.city)));
    return map;
}

// (source, destination) person indexes: from each person `lowest..highest` others drawn at random, no loop and
// no pair twice.
std::vector<std::pair<std::uint32_t, std::uint32_t>> make_pairs(std::size_t persons, std::int64_t lowest,
                                                                 std::int64_t highest, std::mt19937_64& rng) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::uniform_int_distribution<std::int64_t> degree_of(lowest, highest);
    std::uniform_int_distribution<std::uint32_t> other(0, static_cast<std::uint32_t>(persons - 1));
    std::vector<std::uint32_t> mine;
    for (std::uint32_t source = 0; source < persons; ++source) {
        const auto degree = static_cast<std::size_t>(
            std::min<std::int64_t>(degree_of(rng), static_cast<std::int64_t>(persons) - 1));
        mine.clear();
        while (mine.size() < degree) {
            const std::uint32_t destination = other(rng);
            if (destination == source || std::find(mine.begin(), mine.end(), destination) != mine.end()) continue;
            mine.push_back(destination);
            pairs.emplace_back(source, destination);
        }
    }
    return pairs;
}

enum class GraphKind : std::uint8_t { Follows, Knows };

// One graph in the engine's file and in the plain file, built once and removed at the end of the run.
class GraphFiles {
  public:
    GraphFiles(GraphKind kind, std::int64_t persons, std::int64_t relationships) : kind_(kind) {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-layout-floor-" + std::to_string(::getpid()) + (kind == GraphKind::Follows ? "-follows" : "-knows"));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const Clock::time_point start = Clock::now();
        std::mt19937_64 rng(kind == GraphKind::Follows ? 48 : 49);
        persons_ = make_persons(static_cast<std::size_t>(persons), rng);
        if (kind == GraphKind::Follows) {
            pairs_ = make_pairs(persons_.size(), 15, 46, rng);
        } else {
            const std::int64_t mean = std::max<std::int64_t>(1, relationships / persons);
            pairs_ = make_pairs(persons_.size(), mean, mean, rng);
        }
        load_engine();
        load_plain();
        reads_ = std::make_unique<Reads>(engine_->conn());
        std::printf("%s graph: %zu persons, %zu relationships, both files built in %.1f s\n",
                    kind == GraphKind::Follows ? "FOLLOWS" : "KNOWS", persons_.size(), pairs_.size(),
                    std::chrono::duration<double>(Clock::now() - start).count());
        std::fflush(stdout);
    }
    ~GraphFiles() {
        reads_.reset();
        engine_.reset();
        plain_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    GraphFiles(const GraphFiles&) = delete;
    GraphFiles& operator=(const GraphFiles&) = delete;

    db::Database& engine() { return *engine_; }
    Reads& reads() { return *reads_; }
    storage::sqlite::Connection& plain() { return *plain_; }
    const std::vector<Person>& persons() const { return persons_; }

  private:
    void load_engine() {
        engine_ = std::make_unique<db::Database>(
            take(db::Database::open_with_config((dir_ / "graph.qm").string(), Config{})));
        db::Database& db = *engine_;
        std::vector<PropertyMap> rows;
        for (std::size_t at = 0; at < persons_.size(); ++at) {
            rows.push_back(person_map(persons_[at], kFirstPersonId + static_cast<std::int64_t>(at)));
        }
        must(db.begin_write());
        const std::vector<std::int64_t> ids = take(db::batch_create_nodes(db, "Person", rows));
        const auto node = [&](std::size_t at) { return types::NodeId(static_cast<std::uint64_t>(ids[at])); };
        must(db.create_index("Person", "id"));
        must(db.create_fulltext_index("Person", "name"));
        std::vector<db::EdgeRow> edges;
        const char* type = kind_ == GraphKind::Follows ? "FOLLOWS" : "KNOWS";
        for (std::size_t from = 0; from < pairs_.size(); from += 50'000) {
            edges.clear();
            for (std::size_t at = from; at < std::min(pairs_.size(), from + 50'000); ++at) {
                edges.push_back({node(pairs_[at].first), node(pairs_[at].second), {}});
            }
            must(db::batch_create_edges(db, type, edges));
        }
        if (kind_ == GraphKind::Knows) {
            std::vector<PropertyMap> cities;
            for (std::int64_t city = 0; city < kCities; ++city) {
                cities.push_back(PropertyMap{{"name", Value(city_name(city))}});
            }
            const std::vector<std::int64_t> city_ids = take(db::batch_create_nodes(db, "City", cities));
            edges.clear();
            for (std::size_t at = 0; at < persons_.size(); ++at) {
                const auto city = static_cast<std::size_t>(persons_[at].city);
                edges.push_back({node(at), types::NodeId(static_cast<std::uint64_t>(city_ids[city])), {}});
            }
            must(db::batch_create_edges(db, "LIVES_IN", edges));
        }
        must(db.commit());
    }

    // The schema a careful engineer would write for these questions, with the engine file's settings.
    void load_plain() {
        plain_ = std::make_unique<storage::sqlite::Connection>(take(storage::sqlite::Connection::open(
            (dir_ / "plain.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)));
        storage::sqlite::Connection& conn = *plain_;
        must(conn.execute_batch(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000; "
            "PRAGMA mmap_size=268435456;"
            "CREATE TABLE persons(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT);"
            "CREATE TABLE follows(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID;"
            "CREATE TABLE knows(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID;"
            "CREATE TABLE cities(id INTEGER PRIMARY KEY, name TEXT);"
            "CREATE TABLE lives_in(person INTEGER PRIMARY KEY, city INTEGER NOT NULL);"
            "CREATE VIRTUAL TABLE person_name USING fts5(name, content='persons', content_rowid='id', "
            "tokenize='trigram case_sensitive 1');"
            "CREATE TRIGGER persons_insert AFTER INSERT ON persons BEGIN "
            "INSERT INTO person_name(rowid, name) VALUES (new.id, new.name); END;"
            "BEGIN IMMEDIATE"));
        Raw person(conn.handle(), "INSERT INTO persons VALUES (?1, ?2, ?3, ?4)");
        for (std::size_t at = 0; at < persons_.size(); ++at) {
            const std::string city = city_name(persons_[at].city);
            person.integer(1, kFirstPersonId + static_cast<std::int64_t>(at))
                .text(2, persons_[at].name)
                .integer(3, persons_[at].age)
                .text(4, city)
                .run();
        }
        Raw pair(conn.handle(), kind_ == GraphKind::Follows ? "INSERT INTO follows VALUES (?1, ?2)"
                                                            : "INSERT INTO knows VALUES (?1, ?2)");
        for (const auto& [source, destination] : pairs_) {
            pair.integer(1, kFirstPersonId + source).integer(2, kFirstPersonId + destination).run();
        }
        Raw city(conn.handle(), "INSERT INTO cities VALUES (?1, ?2)");
        for (std::int64_t at = 0; at < kCities; ++at) {
            const std::string name = city_name(at);
            city.integer(1, at).text(2, name).run();
        }
        Raw home(conn.handle(), "INSERT INTO lives_in VALUES (?1, ?2)");
        if (kind_ == GraphKind::Knows) {
            for (std::size_t at = 0; at < persons_.size(); ++at) {
                home.integer(1, kFirstPersonId + static_cast<std::int64_t>(at)).integer(2, persons_[at].city).run();
            }
        }
        must(conn.execute_batch("CREATE INDEX follows_by_dst ON follows(dst, src);"
                                "CREATE INDEX knows_by_dst ON knows(dst, src); COMMIT; ANALYZE"));
    }

    GraphKind kind_;
    std::filesystem::path dir_;
    std::vector<Person> persons_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
    std::unique_ptr<db::Database> engine_;
    std::unique_ptr<storage::sqlite::Connection> plain_;
    std::unique_ptr<Reads> reads_;
};

GraphFiles& files_of(GraphKind kind) {
    static std::unique_ptr<GraphFiles> follows, knows;
    std::unique_ptr<GraphFiles>& files = kind == GraphKind::Follows ? follows : knows;
    if (!files) {
        const Settings& given = settings();
        files = kind == GraphKind::Follows ? std::make_unique<GraphFiles>(kind, given.persons, 0)
                                           : std::make_unique<GraphFiles>(kind, given.knows_persons, given.knows);
    }
    return *files;
}

// ---- the floors ----
// ---- the workloads ----

enum class Params : std::uint8_t { None, PersonId, Substring, MergeRows };

struct Workload {
    const char* name;
    GraphKind graph;
    const char* cypher;
    const char* sql;
    Params params;
    Compare compare;
    bench::floor::FloorRead floor;  // none for MERGE, whose floor is Floor::merge
    bool has_general;  // whether the floor uses learned facts, so that the floor learning nothing differs
    int rounds;
    std::size_t param_count;  // at full scale
};

constexpr const char* kMergeCypher =
    "UNWIND $rows AS r MERGE (p:Person {id: r.id}) "
    "ON CREATE SET p.name = r.name, p.age = r.age, p.city = r.city ON MATCH SET p.age = r.age";
constexpr const char* kMergeSql =
    "INSERT INTO persons(id, name, age, city) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (id) DO UPDATE SET age = excluded.age";
// What MERGE leaves, read before its rollback, through the engine for the engine and the floor.
constexpr const char* kMergeChecks[] = {
    "MATCH (p:Person) RETURN count(*), sum(p.age), count(p.city)",
    "MATCH (p:Person) WHERE p.name CONTAINS 'quaqua' RETURN count(*)",
    "MATCH (p:Person) WHERE p.id >= 1000000 RETURN min(p.id), max(p.id), sum(p.age)",
};
constexpr const char* kMergeSqlChecks[] = {
    "SELECT count(*), sum(age), count(city) FROM persons",
    "SELECT count(*) FROM person_name WHERE person_name MATCH '\"quaqua\"'",
    "SELECT min(id), max(id), sum(age) FROM persons WHERE id >= 1000000",
};

const Workload kWorkloads[] = {
    {"point_lookup", GraphKind::Follows, "MATCH (p:Person {id: $id}) RETURN p.name, p.age",
     "SELECT name, age FROM persons WHERE id = ?1", Params::PersonId, Compare::Rows, bench::floor::point_lookup,
     false, 15, 400},
    {"1_hop", GraphKind::Follows, "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
     "SELECT dst FROM follows WHERE src = ?1", Params::PersonId, Compare::Unordered, bench::floor::one_hop, true, 15,
     400},
    {"2_hops_distinct", GraphKind::Follows,
     "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
     "SELECT count(DISTINCT f2.dst) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst WHERE f1.src = ?1",
     Params::PersonId, Compare::Rows, bench::floor::two_hops, true, 9, 40},
    {"top3_in_degree", GraphKind::Follows,
     "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
     "SELECT dst, count(*) AS n FROM follows GROUP BY dst ORDER BY n DESC, dst LIMIT 3", Params::None,
     Compare::TopCounts, bench::floor::top_in_degree, true, 5, 1},
    {"filtered_2_hop_count", GraphKind::Follows,
     "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
     "RETURN count(*)",
     "SELECT count(*) FROM follows f1 JOIN persons b ON b.id = f1.dst JOIN follows f2 ON f2.src = f1.dst "
     "JOIN persons c ON c.id = f2.dst WHERE b.age < 50 AND c.age > 25",
     Params::None, Compare::Rows, bench::floor::filtered_two_hop, true, 3, 1},
    {"substring_count", GraphKind::Follows, "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
     "SELECT count(*) FROM person_name WHERE person_name MATCH ?1", Params::Substring, Compare::Rows,
     bench::floor::substring, false, 11, 5},
    {"count_knows", GraphKind::Knows, "MATCH ()-[r:KNOWS]->() RETURN count(r)", "SELECT count(*) FROM knows",
     Params::None, Compare::Rows, bench::floor::count_knows, true, 9, 1},
    {"persons_per_city", GraphKind::Knows, "MATCH (p:Person) RETURN p.city, count(*)",
     "SELECT city, count(*) FROM persons GROUP BY city", Params::None, Compare::Unordered,
     bench::floor::city_property, false, 9, 1},
    {"persons_per_city_lives_in", GraphKind::Knows,
     "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(p)",
     "SELECT c.name, count(*) FROM lives_in l JOIN cities c ON c.id = l.city GROUP BY c.name",
     Params::None, Compare::Unordered, bench::floor::city_lives_in, true, 9, 1},
    // Last: its rounds write (and roll back), which ends what the floors learned.
    {"merge_10000", GraphKind::Follows, kMergeCypher, kMergeSql, Params::MergeRows, Compare::Rows,
     nullptr, false, 7, 10'000},
};

// Floors exact for every file whatever its ids (one id on several nodes, nodes without one), timed beside a
// workload's floor, which reads the ids of its top nodes alone and is exact only while ids are unique.
struct ExactFloor {
    const char* workload;
    const char* name;
    bench::floor::FloorRead read;
};

const ExactFloor kExactFloors[] = {
    {"top3_in_degree", "exact, keys from rows", bench::floor::top_in_degree_keys_from_rows},
    {"top3_in_degree", "exact, keys from index", bench::floor::top_in_degree_keys_from_index},
};

std::vector<MergeRow> merge_rows(std::size_t count, std::size_t persons, std::mt19937_64& rng) {
    std::vector<MergeRow> rows;
    std::vector<std::size_t> all(persons);
    for (std::size_t at = 0; at < persons; ++at) all[at] = at;
    std::shuffle(all.begin(), all.end(), rng);
    std::uniform_int_distribution<std::int64_t> age(18, 80);
    const std::size_t matched = std::min(count / 2, persons);
    for (std::size_t at = 0; at < matched; ++at) {
        rows.push_back({kFirstPersonId + static_cast<std::int64_t>(all[at]), "", age(rng), ""});
    }
    const std::vector<Person> created = make_persons(count - matched, rng);
    for (std::size_t at = 0; at < created.size(); ++at) {
        rows.push_back({kFirstPersonId + static_cast<std::int64_t>(persons + at), created[at].name, created[at].age,
                        city_name(created[at].city)});
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    return rows;
}

// The parameters of a workload on a graph of `persons` persons (ids from kFirstPersonId); `rows` keeps MERGE's.
std::vector<Param> params_of(const Workload& workload, std::size_t persons, std::size_t count,
                             std::vector<MergeRow>& rows) {
    std::vector<Param> params;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::size_t> person(0, persons - 1);
    switch (workload.params) {
        case Params::None:
            params.push_back({std::nullopt, 0, "", nullptr, "no parameter"});
            break;
        case Params::PersonId:
            for (std::size_t at = 0; at < count; ++at) {
                const std::int64_t id = kFirstPersonId + static_cast<std::int64_t>(person(rng));
                params.push_back({PropertyMap{{"id", Value(id)}}, id, "", nullptr, "$id = " + std::to_string(id)});
            }
            break;
        case Params::Substring:
            for (const char* text : kSubstrings) {
                params.push_back({PropertyMap{{"s", Value(text)}}, 0, text, nullptr, "$s = " + std::string(text)});
            }
            break;
        case Params::MergeRows: {
            rows = merge_rows(count, persons, rng);
            std::vector<Value> list;
            for (const MergeRow& row : rows) {
                PropertyMap map;
                map.insert_or_assign("id", Value(row.id));
                map.insert_or_assign("name", Value(row.name));
                map.insert_or_assign("age", Value(row.age));
                map.insert_or_assign("city", Value(row.city));
                list.emplace_back(std::move(map));
            }
            params.push_back({PropertyMap{{"rows", Value(std::move(list))}}, 0, "", &rows,
                              std::to_string(rows.size()) + " rows"});
            break;
        }
    }
    return params;
}

// ---- the sides ----

Answer engine_rows(const cypher::record::ResultTable& table) {
    Answer answer;
    for (std::size_t at = 0; at < table.size(); ++at) {
        std::vector<std::string>& row = answer.emplace_back();
        for (const Value& value : table.row(at)) row.push_back(cell(value));
    }
    return answer;
}

Answer run_engine_checks(db::Database& db) {
    Answer answer;
    for (const char* check : kMergeChecks) {
        for (std::vector<std::string>& row : engine_rows(take(db.execute_with_params(check, nullptr)))) {
            answer.push_back(std::move(row));
        }
    }
    return answer;
}

// One side of a workload: runs one parameter and adds the time of what it measures to `micros` (for MERGE the
// statement alone, without the transaction around it and the checks after it).
using Side = std::function<Answer(const Param&, double& micros)>;

template <class Run>
Answer timed(double& micros, Run&& run) {
    const Clock::time_point start = Clock::now();
    Answer answer = run();
    micros += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return answer;
}

Side engine_side(const Workload& workload, db::Database& db) {
    if (workload.params == Params::MergeRows) {
        return [&db, &workload](const Param& param, double& micros) {
            must(db.begin_write());
            timed(micros, [&] { return engine_rows(take(db.execute_with_params(workload.cypher, &*param.map))); });
            Answer answer = run_engine_checks(db);
            must(db.rollback());
            return answer;
        };
    }
    return [&db, &workload](const Param& param, double& micros) {
        return timed(micros, [&] {
            return engine_rows(take(db.execute_with_params(workload.cypher, param.map ? &*param.map : nullptr)));
        });
    };
}

Side floor_side(const Workload& workload, db::Database& db, Floor& floor, Knowledge knowledge) {
    if (workload.params == Params::MergeRows) {
        return [&db, &floor](const Param& param, double& micros) {
            must(db.begin_write());
            timed(micros, [&] {
                floor.merge(*param.rows);
                return Answer{};
            });
            Answer answer = run_engine_checks(db);
            must(db.rollback());
            return answer;
        };
    }
    return [&floor, &workload, knowledge](const Param& param, double& micros) {
        return timed(micros, [&] { return workload.floor(floor, param, knowledge); });
    };
}

// The exact floors of a workload as named sides, learning what the floor learns.
std::vector<std::pair<const char*, Side>> exact_sides(const Workload& workload, Floor& floor) {
    std::vector<std::pair<const char*, Side>> sides;
    for (const ExactFloor& exact : kExactFloors) {
        if (std::string_view(exact.workload) != workload.name) continue;
        sides.emplace_back(exact.name, [&floor, read = exact.read](const Param& param, double& micros) {
            return timed(micros, [&] { return read(floor, param, Knowledge::Learned); });
        });
    }
    return sides;
}

// The sides to compare, with the exact floors added at the end.
std::vector<std::pair<const char*, Side*>> with_exact(std::vector<std::pair<const char*, Side*>> sides,
                                                      std::vector<std::pair<const char*, Side>>& exact) {
    for (auto& [name, side] : exact) sides.emplace_back(name, &side);
    return sides;
}

Answer sql_rows(Raw& stmt) {
    Answer answer;
    const int columns = sqlite3_column_count(stmt.handle());
    while (stmt.next()) {
        std::vector<std::string>& row = answer.emplace_back();
        for (int column = 0; column < columns; ++column) row.push_back(sql_cell(stmt.handle(), column));
    }
    return answer;
}

// The plain SQL side; its statements live as long as the returned side.
Side sql_side(const Workload& workload, storage::sqlite::Connection& plain) {
    sqlite3* db = plain.handle();
    auto stmt = std::make_shared<Raw>(db, workload.sql);
    if (workload.params == Params::MergeRows) {
        auto checks = std::make_shared<std::vector<std::unique_ptr<Raw>>>();
        for (const char* check : kMergeSqlChecks) checks->push_back(std::make_unique<Raw>(db, check));
        return [db, stmt, checks](const Param& param, double& micros) {
            bench::exec(db, "BEGIN");
            timed(micros, [&] {
                for (const MergeRow& row : *param.rows) {
                    stmt->integer(1, row.id).text(2, row.name).integer(3, row.age).text(4, row.city).run();
                }
                return Answer{};
            });
            Answer answer;
            for (const std::unique_ptr<Raw>& check : *checks) {
                for (std::vector<std::string>& row : sql_rows(*check)) answer.push_back(std::move(row));
            }
            bench::exec(db, "ROLLBACK");
            return answer;
        };
    }
    return [stmt, &workload](const Param& param, double& micros) {
        return timed(micros, [&] {
            if (workload.params == Params::PersonId) stmt->integer(1, param.id);
            std::string phrase;
            if (workload.params == Params::Substring) {
                phrase = "\"" + param.text + "\"";
                stmt->text(1, phrase);
            }
            return sql_rows(*stmt);
        });
    };
}

bool g_answers_differ = false;

// Compares each side's answer to each parameter with the first side's; prints every difference. True when all
// agree.
bool answers_agree(const char* where, const Workload& workload, std::vector<std::pair<const char*, Side*>> sides,
                   const std::vector<Param>& params, Floor& floor) {
    std::optional<std::map<std::string, std::int64_t>> ranking;
    if (workload.compare == Compare::TopCounts) ranking = bench::floor::in_degree_ranking(floor);
    bool agree = true;
    for (const Param& param : params) {
        double ignored = 0;
        const Answer first = (*sides.front().second)(param, ignored);
        for (std::size_t at = 1; at < sides.size(); ++at) {
            const Answer other = (*sides[at].second)(param, ignored);
            const auto why = difference(workload.compare, first, other, ranking ? &*ranking : nullptr);
            if (!why) continue;
            agree = false;
            std::fprintf(stderr, "ANSWERS DIFFER %s, %s (%s): %s and %s: %s; %s %s, %s %s\n", where, workload.name,
                         param.label.c_str(), sides.front().first, sides[at].first, why->c_str(), sides.front().first,
                         text_of(first).c_str(), sides[at].first, text_of(other).c_str());
        }
    }
    return agree;
}

// ---- the check on small graphs ----

void run(db::Database& db, const std::string& query) { take(db.execute_with_params(query, nullptr)); }

// A small graph through the engine: persons, a few :Person:VIP and :Robot nodes, cities (one also a :Place),
// FOLLOWS, KNOWS and LIVES_IN with self-loops; with `parallel`, some relationships twice or three times; with
// `rowless`, adjacency entries written without a property row.
std::unique_ptr<db::Database> small_graph(const std::filesystem::path& path, bool parallel, bool rowless,
                                          std::size_t& persons) {
    auto db = std::make_unique<db::Database>(bench::fresh_file(path));
    std::mt19937_64 rng(parallel * 2 + rowless + 11);
    const std::vector<Person> people = make_persons(60, rng);
    persons = people.size();
    must(db->begin_write());
    std::vector<PropertyMap> rows;
    for (std::size_t at = 0; at < people.size(); ++at) {
        rows.push_back(person_map(people[at], kFirstPersonId + static_cast<std::int64_t>(at)));
    }
    const std::vector<std::int64_t> ids = take(db::batch_create_nodes(*db, "Person", rows));
    must(db->create_index("Person", "id"));
    must(db->create_fulltext_index("Person", "name"));
    std::vector<PropertyMap> cities;
    for (std::int64_t city = 0; city < 6; ++city) cities.push_back(PropertyMap{{"name", Value(city_name(city % 5))}});
    const std::vector<std::int64_t> city_ids = take(db::batch_create_nodes(*db, "City", cities));
    const std::vector<std::int64_t> robots =
        take(db::batch_create_nodes(*db, "Robot", std::vector<PropertyMap>(4, PropertyMap{{"age", Value(30)}})));
    must(db->commit());
    for (std::size_t at = 0; at < 8; ++at) {
        run(*db, "MATCH (p:Person {id: " + std::to_string(kFirstPersonId + static_cast<std::int64_t>(at * 7)) +
                     "}) SET p:VIP");
    }
    run(*db, "MATCH (c:City {name: 'City1'}) SET c:Place");
    std::vector<std::int64_t> everyone = ids;
    everyone.insert(everyone.end(), robots.begin(), robots.end());
    std::uniform_int_distribution<std::size_t> anyone(0, everyone.size() - 1);
    std::uniform_int_distribution<int> copies(1, parallel ? 3 : 1);
    const auto node = [](std::int64_t id) { return types::NodeId(static_cast<std::uint64_t>(id)); };
    must(db->begin_write());
    for (const char* type : {"FOLLOWS", "KNOWS"}) {
        std::vector<db::EdgeRow> edges;
        std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
        for (std::size_t at = 0; at < everyone.size() * 4; ++at) {
            pairs.emplace_back(everyone[anyone(rng)], everyone[anyone(rng)]);
        }
        for (std::size_t at = 0; at < 6; ++at) pairs.emplace_back(everyone[at * 5], everyone[at * 5]);  // self-loops
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        for (const auto& [src, dst] : pairs) {
            for (int copy = copies(rng); copy > 0; --copy) edges.push_back({node(src), node(dst), {}});
        }
        must(db::batch_create_edges(*db, type, edges));
    }
    std::vector<db::EdgeRow> homes;
    for (std::size_t at = 0; at < ids.size(); ++at) {
        if (at % 9 == 8) continue;  // some persons live nowhere
        const std::int64_t city = city_ids[at % 5];
        for (int copy = copies(rng); copy > 0; --copy) homes.push_back({node(ids[at]), node(city), {}});
    }
    homes.push_back({node(robots[0]), node(city_ids[2]), {}});  // not a :Person
    must(db::batch_create_edges(*db, "LIVES_IN", homes));
    must(db->commit());
    if (!rowless) return db;
    // Adjacency entries without a property row, as a file written elsewhere may hold: one relationship each.
    sqlite3* handle = db->conn().handle();
    Raw read_out(handle, "SELECT value FROM adj_out WHERE key = ?1");
    Raw read_in(handle, "SELECT value FROM adj_in WHERE key = ?1");
    Raw put_out(handle, "INSERT OR REPLACE INTO adj_out (key, value) VALUES (?1, ?2)");
    Raw put_in(handle, "INSERT OR REPLACE INTO adj_in (key, value) VALUES (?1, ?2)");
    const auto add_entry = [&](Raw& read, Raw& put, std::uint64_t at, std::uint64_t other, std::string_view type) {
        const std::vector<std::uint8_t> key = storage::edge::adj_key(types::NodeId(at), type);
        std::vector<std::uint64_t> list;
        read.blob(1, key.data(), key.size());
        if (read.next()) {
            list = storage::encoding::decode_id_list(blob_of(read.handle(), 0));
            sqlite3_reset(read.handle());
        }
        if (std::find(list.begin(), list.end(), other) != list.end()) return false;
        list.insert(std::upper_bound(list.begin(), list.end(), other), other);
        const std::vector<std::uint8_t> value = storage::encoding::encode_id_list(list);
        put.blob(1, key.data(), key.size()).blob(2, value.data(), value.size()).run();
        return true;
    };
    bench::exec(handle, "BEGIN IMMEDIATE");
    for (const char* type : {"FOLLOWS", "KNOWS"}) {
        for (std::size_t at = 0; at < 25; ++at) {
            const auto src = static_cast<std::uint64_t>(everyone[anyone(rng)]);
            const auto dst = at % 6 == 0 ? src : static_cast<std::uint64_t>(everyone[anyone(rng)]);
            if (add_entry(read_out, put_out, src, dst, type)) add_entry(read_in, put_in, dst, src, type);
        }
    }
    for (std::size_t at = 0; at < ids.size(); at += 9) {  // the persons that lived nowhere move to City3
        const auto src = static_cast<std::uint64_t>(ids[at + 8 < ids.size() ? at + 8 : at]);
        const auto dst = static_cast<std::uint64_t>(city_ids[3]);
        if (add_entry(read_out, put_out, src, dst, "LIVES_IN")) add_entry(read_in, put_in, dst, src, "LIVES_IN");
    }
    bench::exec(handle, "COMMIT");
    return db;
}

// Every workload's engine answer against the floors' on one small graph; false on any difference.
bool check_small(const char* where, db::Database& db, std::size_t persons) {
    Reads reads(db.conn());
    Floor floor(reads);
    bool agree = true;
    for (const Workload& workload : kWorkloads) {
        std::vector<MergeRow> rows;
        const std::vector<Param> params = params_of(workload, persons, std::min<std::size_t>(persons, 40), rows);
        Side engine = engine_side(workload, db);
        Side learned = floor_side(workload, db, floor, Knowledge::Learned);
        Side general = floor_side(workload, db, floor, Knowledge::None);
        std::vector<std::pair<const char*, Side>> exact = exact_sides(workload, floor);
        agree = answers_agree(where, workload,
                              with_exact({{"engine", &engine}, {"floor", &learned}, {"general floor", &general}},
                                         exact),
                              params, floor) &&
                agree;
    }
    return agree;
}

// The exact floors against the engine on a small graph where ids are shared (one integer on many nodes, the
// same as a float on others, a text on others) and missing (many nodes without one): groups far above any one
// node's degree, which the floor reading only its top nodes' ids misses.
bool check_exact_floors(const std::filesystem::path& path) {
    std::size_t persons = 0;
    std::unique_ptr<db::Database> db = small_graph(path, true, true, persons);
    for (const char* change : {"WHERE p.id % 6 = 1 SET p.id = 1000001", "WHERE p.id % 6 = 2 SET p.id = 1000001.0",
                               "WHERE p.id % 6 = 4 REMOVE p.id", "WHERE p.id % 6 = 3 SET p.id = 'shared'"}) {
        run(*db, std::string("MATCH (p:Person) ") + change);
    }
    Reads reads(db->conn());
    Floor floor(reads);
    bool agree = true;
    for (const Workload& workload : kWorkloads) {
        std::vector<std::pair<const char*, Side>> exact = exact_sides(workload, floor);
        if (exact.empty()) continue;
        std::vector<MergeRow> rows;
        const std::vector<Param> params = params_of(workload, persons, 1, rows);
        Side engine = engine_side(workload, *db);
        agree = answers_agree("small graph, shared and missing ids", workload, with_exact({{"engine", &engine}}, exact),
                              params, floor) &&
                agree;
    }
    return agree;
}

// The floors against the engine on small graphs of every kind, and once more after a second connection has
// added parallel relationships where there were none (what the floors learned must not outlive that write).
void check_floors_on_small_graphs() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qm-layout-floor-check-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bool agree = true;
    std::size_t persons = 0;
    for (const auto& [parallel, rowless] : {std::pair{true, true}, std::pair{false, true}, std::pair{false, false}}) {
        const std::string where = std::string("small graph") + (parallel ? ", parallel" : "") +
                                  (rowless ? ", rowless entries" : "");
        std::unique_ptr<db::Database> db = small_graph(dir / (where + ".qm"), parallel, rowless, persons);
        agree = check_small(where.c_str(), *db, persons) && agree;
        if (parallel || rowless) continue;
        // The floors of one connection learn, then another connection writes a second FOLLOWS, KNOWS and
        // LIVES_IN between ends that had one.
        Reads reads(db->conn());
        Floor floor(reads);
        double ignored = 0;
        std::vector<MergeRow> rows;
        for (const Workload& workload : kWorkloads) {
            if (!workload.has_general) continue;
            const std::vector<Param> one = params_of(workload, persons, 1, rows);
            floor_side(workload, *db, floor, Knowledge::Learned)(one.front(), ignored);
        }
        const std::uint64_t passes = floor.facts().passes();
        {
            db::Database other = take(db::Database::open_with_config((dir / (where + ".qm")).string(), Config{}));
            for (const char* type : {"FOLLOWS", "KNOWS", "LIVES_IN"}) {
                run(other, std::string("MATCH (a)-[:") + type + "]->(b) WITH a, b LIMIT 1 CREATE (a)-[:" + type +
                               "]->(b)");
            }
        }
        bool after = true;
        for (const Workload& workload : kWorkloads) {
            if (!workload.has_general) continue;
            const std::vector<Param> params = params_of(workload, persons, std::min<std::size_t>(persons, 40), rows);
            Side engine = engine_side(workload, *db);
            Side learned = floor_side(workload, *db, floor, Knowledge::Learned);
            std::vector<std::pair<const char*, Side>> exact = exact_sides(workload, floor);
            after = answers_agree("small graph after another connection wrote", workload,
                                  with_exact({{"engine", &engine}, {"floor", &learned}}, exact), params, floor) &&
                    after;
        }
        if (floor.facts().passes() == passes) {
            std::fprintf(stderr, "the floors kept what they had learned after another connection wrote\n");
            after = false;
        }
        agree = agree && after;
    }
    agree = check_exact_floors(dir / "shared ids.qm") && agree;
    std::filesystem::remove_all(dir);
    if (!agree) {
        std::fprintf(stderr, "layout_floor_bench: a floor differs from the engine on a small graph (see above)\n");
        std::exit(1);
    }
    std::printf("floors checked against the engine on small graphs: parallel relationships, adjacency entries "
                "without a property row, self-loops, several labels, another connection's write, shared and "
                "missing ids\n");
}

// ---- measuring ----

struct Outcome {
    std::string name;
    std::size_t params = 0;
    double engine_us = 0, floor_us = 0, general_us = 0, sql_us = 0;  // medians per query; general 0: none
    bool is_ok = false;
    std::vector<std::pair<std::string, double>> exact_us{};  // the exact floors' medians by name
};

std::vector<Outcome>& outcomes() {
    static std::vector<Outcome> outcomes;
    return outcomes;
}

void BM_Floor(benchmark::State& state, const Workload* workload_ptr) {
    const Workload& workload = *workload_ptr;
    GraphFiles& files = files_of(workload.graph);
    db::Database& db = files.engine();
    Floor floor(files.reads());
    std::vector<MergeRow> rows;
    const std::size_t count =
        std::max<std::size_t>(1, workload.param_count / static_cast<std::size_t>(settings().scale));
    const std::vector<Param> params = params_of(workload, files.persons().size(), count, rows);
    Side engine = engine_side(workload, db);
    Side learned = floor_side(workload, db, floor, Knowledge::Learned);
    Side general = floor_side(workload, db, floor, Knowledge::None);
    Side sql = sql_side(workload, files.plain());
    std::vector<std::pair<const char*, Side*>> sides{{"engine", &engine}, {"floor", &learned}, {"SQL", &sql}};
    if (workload.has_general) sides.emplace_back("general floor", &general);
    const std::size_t first_exact = sides.size();
    std::vector<std::pair<const char*, Side>> exact = exact_sides(workload, floor);
    sides = with_exact(std::move(sides), exact);
    Outcome outcome{workload.name, params.size()};
    if (!answers_agree("", workload, sides, params, floor)) {
        g_answers_differ = true;
        state.SkipWithError("the answers differ");
        outcomes().push_back(outcome);
        return;
    }
    std::vector<std::vector<double>> times(sides.size());
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            const std::size_t side = (turn + round) % sides.size();
            double micros = 0;
            for (const Param& param : params) benchmark::DoNotOptimize((*sides[side].second)(param, micros).size());
            times[side].push_back(micros / static_cast<double>(params.size()));
        }
        ++round;
    }
    outcome.engine_us = median(times[0]);
    outcome.floor_us = median(times[1]);
    outcome.sql_us = median(times[2]);
    if (workload.has_general) outcome.general_us = median(times[3]);
    for (std::size_t at = first_exact; at < sides.size(); ++at) {
        outcome.exact_us.emplace_back(sides[at].first, median(times[at]));
        state.counters[std::string(sides[at].first) + " us"] = outcome.exact_us.back().second;
    }
    outcome.is_ok = true;
    state.counters["engine_us"] = outcome.engine_us;
    state.counters["floor_us"] = outcome.floor_us;
    state.counters["sql_us"] = outcome.sql_us;
    state.counters["engine/sql"] = outcome.engine_us / outcome.sql_us;
    state.counters["floor/sql"] = outcome.floor_us / outcome.sql_us;
    outcomes().push_back(outcome);
}

void print_summary() {
    const Settings& given = settings();
    std::printf("\nlayout floors: FOLLOWS graph of %lld persons, KNOWS graph of %lld persons and %lld KNOWS; medians "
                "per query (us) of interleaved rounds\n",
                static_cast<long long>(given.persons), static_cast<long long>(given.knows_persons),
                static_cast<long long>(given.knows));
    std::printf("%-26s %7s %12s %12s %12s %12s %9s %9s %9s %11s\n", "workload", "params", "engine", "floor",
                "general", "sql", "eng/sql", "floor/sql", "gen/sql", "eng/floor");
    for (const Outcome& o : outcomes()) {
        if (!o.is_ok) {
            std::printf("%-26s FAILED: the answers differ\n", o.name.c_str());
            continue;
        }
        char general[32] = "-", general_ratio[32] = "-";
        if (o.general_us > 0) {
            std::snprintf(general, sizeof general, "%.1f", o.general_us);
            std::snprintf(general_ratio, sizeof general_ratio, "%.3f", o.general_us / o.sql_us);
        }
        std::printf("%-26s %7zu %12.1f %12.1f %12s %12.1f %9.3f %9.3f %9s %11.2f\n", o.name.c_str(), o.params,
                    o.engine_us, o.floor_us, general, o.sql_us, o.engine_us / o.sql_us, o.floor_us / o.sql_us,
                    general_ratio, o.engine_us / o.floor_us);
        for (const auto& [name, micros] : o.exact_us) {
            std::printf("  %-24s %7s %12s %12.1f %12s %12s %9s %9.3f %9s %11.2f\n", name.c_str(), "", "", micros, "",
                        "", "", micros / o.sql_us, "", o.engine_us / micros);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    Settings& given = settings();
    given.persons = knob(args, "layout_floor_bench", "persons", nullptr, given.persons);
    given.knows_persons = knob(args, "layout_floor_bench", "knows-persons", nullptr, given.knows_persons);
    given.knows = knob(args, "layout_floor_bench", "knows", nullptr, given.knows);
    if (std::optional<std::string> scale = bench::take_arg(args, "scale")) {
        given.scale = std::max<std::int64_t>(1, std::atoll(scale->c_str()));
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    std::printf("load average at the start: %s\n", load_average().c_str());
    check_floors_on_small_graphs();
    for (const Workload& workload : kWorkloads) {
        benchmark::RegisterBenchmark((std::string("floor/") + workload.name).c_str(), BM_Floor, &workload)
            ->Iterations(workload.rounds)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    std::printf("load average at the end: %s\n", load_average().c_str());
    if (g_answers_differ) {
        std::fprintf(stderr, "layout_floor_bench: the engine, a floor and SQL gave different answers (see above)\n");
        return 1;
    }
    return 0;
}
