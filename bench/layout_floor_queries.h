// The layout floors of the queries layout_floor_bench times: for each, the fewest reads of the engine's own tables
// that give the engine's answer (floor_reads.h holds the table reads), and MERGE's fewest writes. A floor that may
// use what it learned of a relationship type is also run learning nothing (Knowledge::None), which shows what
// the learning saves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "floor_reads.h"
#include "layout_floor.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/value.h"

namespace quillmere::bench::floor {

using types::PropertyMap;
using types::Value;

// An answer: rows of cells, each a value written out with its kind ("i:5", "s:abc", "null").
using Answer = std::vector<std::vector<std::string>>;

inline std::string cell(const types::Value& value) {
    if (value.is_null()) return "null";
    if (const std::int64_t* number = value.if_i64()) return "i:" + std::to_string(*number);
    if (const double* real = value.if_f64()) return "f:" + std::to_string(*real);
    if (const std::string* text = value.if_string()) return "s:" + *text;
    return "other";
}
inline std::string cell(std::int64_t number) { return "i:" + std::to_string(number); }

// One MERGE row, as the query's $rows holds it.
struct MergeRow {
    std::int64_t id = 0;
    std::string name;
    std::int64_t age = 0;
    std::string city;
};

// One parameter as each side takes it.
struct Param {
    std::optional<PropertyMap> map;  // for the engine; none when the query has none
    std::int64_t id = 0;
    std::string text;
    const std::vector<MergeRow>* rows = nullptr;
    std::string label;  // for messages
};

// The statements of the floors beyond floor_reads.h: the :Person(id) index, the name index and MERGE's writes.
// On the engine's own connection, so floors and engine share its page cache.
class Floor {
  public:
    explicit Floor(Reads& reads)
        : reads_(&reads),
          lookup_(reads.db(),
                  "SELECT n.value FROM \"node_idx$Person$id\" AS i JOIN nodes AS n ON n.key = substr(i.key, -8) "
                  "WHERE i.key >= ?1 AND i.key < ?2"),
          entries_(reads.db(), "SELECT key FROM \"node_idx$Person$id\" WHERE key >= ?1 AND key < ?2"),
          all_entries_(reads.db(), "SELECT key FROM \"node_idx$Person$id\""),
          contains_(reads.db(),
                    "SELECT count(*) FROM \"node_fts$Person$name\" WHERE \"node_fts$Person$name\" MATCH ?1"),
          update_(reads.db(), "UPDATE nodes SET value = ?2 WHERE key = ?1"),
          insert_node_(reads.db(), "INSERT INTO nodes (key, label, value) VALUES (?1, 'Person', ?2)"),
          insert_entry_(reads.db(), "INSERT INTO \"node_idx$Person$id\" (key, value) VALUES (?1, x'')"),
          insert_text_(reads.db(), "INSERT INTO \"node_fts$Person$name\" (rowid, content) VALUES (?1, ?2)"),
          read_meta_(reads.db(), "SELECT value FROM metadata WHERE key = ?1"),
          write_meta_(reads.db(), "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)") {}

    Reads& reads() { return *reads_; }
    FactCache& facts() { return facts_; }

    // The ids of the :Person nodes whose id is `id`: one range of the index's keys, the node ids read off them.
    std::vector<std::uint64_t> persons_with_id(std::int64_t id) {
        bind_id_range(entries_, id);
        std::vector<std::uint64_t> nodes;
        while (entries_.next()) {
            const std::span<const std::uint8_t> key = blob_of(entries_.handle(), 0);
            nodes.push_back(be64_at(key, key.size() - 8));
        }
        return nodes;
    }

    // Each stored record of the :Person nodes whose id is `id`, handed to `use`: one statement, one search in
    // the index and one in the node table per node.
    template <class Use>
    void person_records(std::int64_t id, Use&& use) {
        bind_id_range(lookup_, id);
        while (lookup_.next()) use(blob_of(lookup_.handle(), 0));
    }

    // Calls visit(node, value bytes) for each entry of the index, in key order: one pass over its table.
    template <class Visit>
    void for_each_id_entry(Visit&& visit) {
        while (all_entries_.next()) {
            const std::span<const std::uint8_t> key = blob_of(all_entries_.handle(), 0);
            if (key.size() < 8) broken("an index key is shorter than its node id");
            visit(be64_at(key, key.size() - 8), key.first(key.size() - 8));
        }
    }

    std::int64_t count_contains(std::string_view needle) {
        if (needle.size() < 3 || needle.find('\0') != std::string_view::npos) {
            broken("a needle the trigram index cannot search");
        }
        std::string phrase = "\"";
        for (const char c : needle) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        phrase += "\"";
        contains_.text(1, phrase);
        if (!contains_.next()) broken("no count");
        const std::int64_t count = sqlite3_column_int64(contains_.handle(), 0);
        sqlite3_reset(contains_.handle());
        return count;
    }

    // MERGE (p:Person {id}) ON CREATE SET name, age, city ON MATCH SET age, for each row in turn, inside the
    // caller's write transaction: an index search; for a match its row read and written back with the new age
    // (no index holds the age); for none a new node row, its index entry and its full-text row. The id counter
    // and the label counter are read and written once.
    void merge(const std::vector<MergeRow>& rows) {
        std::uint64_t next_id = meta_u64("next_node_id");
        const std::uint64_t first_id = next_id;
        storage::encoding::Bytes bytes;
        std::vector<std::uint8_t> key;
        for (const MergeRow& row : rows) {
            const std::vector<std::uint64_t> found = persons_with_id(row.id);
            for (const std::uint64_t node : found) {
                std::optional<types::NodeRecord> record;
                reads_->with_node(node, [&](std::span<const std::uint8_t> stored) {
                    record = take(storage::encoding::decode_node_record(stored));
                });
                if (!record) broken("an index entry without its node");
                record->properties.insert_or_assign("age", Value(row.age));
                bytes.clear();
                must(storage::encoding::encode_node_record(*record, bytes));
                const storage::kv::Be64 node_key = storage::kv::encode_be64(node);
                update_.blob(1, node_key.data(), node_key.size()).blob(2, bytes.data(), bytes.size()).run();
            }
            if (!found.empty()) continue;
            const std::uint64_t node = next_id++;
            PropertyMap properties;
            properties.insert_or_assign("id", Value(row.id));
            properties.insert_or_assign("name", Value(row.name));
            properties.insert_or_assign("age", Value(row.age));
            properties.insert_or_assign("city", Value(row.city));
            bytes.clear();
            must(storage::encoding::encode_node_record(std::vector<std::string>{"Person"}, properties, bytes));
            const storage::kv::Be64 node_key = storage::kv::encode_be64(node);
            insert_node_.blob(1, node_key.data(), node_key.size()).blob(2, bytes.data(), bytes.size()).run();
            key.clear();
            must(storage::encoding::encode_value(Value(row.id), key));
            key.insert(key.end(), node_key.begin(), node_key.end());
            insert_entry_.blob(1, key.data(), key.size()).run();
            insert_text_.integer(1, static_cast<std::int64_t>(node)).text(2, row.name).run();
        }
        if (next_id == first_id) return;
        put_meta_u64("next_node_id", next_id);
        const std::string label_key = std::string(stats::kLabelCountPrefix) + "Person";
        put_meta_u64(label_key, meta_u64(label_key) + (next_id - first_id));
    }

  private:
    void bind_id_range(Raw& stmt, std::int64_t id) {
        low_.clear();
        must(storage::encoding::encode_value(Value(id), low_));
        high_ = storage::kv::prefix_upper_bound(low_).value();
        stmt.blob(1, low_.data(), low_.size()).blob(2, high_.data(), high_.size());
    }
    std::uint64_t meta_u64(const std::string& key) {
        read_meta_.text(1, key);
        std::uint64_t value = 0;
        if (read_meta_.next()) {
            const std::span<const std::uint8_t> bytes = blob_of(read_meta_.handle(), 0);
            if (bytes.size() == 8) value = be64_at(bytes, 0);
            sqlite3_reset(read_meta_.handle());
        }
        return value;
    }
    void put_meta_u64(const std::string& key, std::uint64_t value) { put_counter(write_meta_, key, value); }

    Reads* reads_;
    FactCache facts_;
    Raw lookup_, entries_, all_entries_, contains_, update_, insert_node_, insert_entry_, insert_text_, read_meta_,
        write_meta_;
    std::vector<std::uint8_t> low_;
    std::vector<std::uint8_t> high_;
};

// Whether a floor may use what it learned of a type (FactCache) or learns nothing.
enum class Knowledge : std::uint8_t { Learned, None };

using FloorRead = Answer (*)(Floor&, const Param&, Knowledge);

// MATCH (p:Person {id: $id}) RETURN p.name, p.age
Answer point_lookup(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id
Answer one_hop(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)
Answer two_hops(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3
Answer top_in_degree(Floor& floor, const Param& param, Knowledge knowledge);
// The same, exact whatever the ids (several nodes with one id form one group, the nodes without one the null
// group), as the engine groups p.id; after the degree pass each counted node's id is read from its node row.
Answer top_in_degree_keys_from_rows(Floor& floor, const Param& param, Knowledge knowledge);
// The same, exact, each counted node's id read from one pass over the :Person(id) index instead: the nodes the
// index does not list have no id.
Answer top_in_degree_keys_from_index(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 RETURN count(*)
Answer filtered_two_hop(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)
Answer substring(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH ()-[r:KNOWS]->() RETURN count(r)
Answer count_knows(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (p:Person) RETURN p.city, count(*)
Answer city_property(Floor& floor, const Param& param, Knowledge knowledge);
// MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(p)
Answer city_lives_in(Floor& floor, const Param& param, Knowledge knowledge);

// The in-degree over FOLLOWS from :Person to :Person summed by id as a cell (the persons without one under null),
// from the floor that learns nothing: what the rows of a top-k are checked with.
std::map<std::string, std::int64_t> in_degree_ranking(Floor& floor);

}  // namespace quillmere::bench::floor
