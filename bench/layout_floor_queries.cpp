// The floors of layout_floor_queries.h. A floor of several statements reads in one transaction, as the engine
// does, so that every statement sees one state of the file.
#include "layout_floor_queries.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "cypher/executor/grouping_key.h"

namespace quillmere::bench::floor {
namespace {

bool parallel_free(Floor& floor, Knowledge knowledge, std::string_view type) {
    return knowledge == Knowledge::Learned && floor.facts().of(floor.reads(), type).is_parallel_free;
}

// A read transaction over a floor of several statements.
class ReadScope {
  public:
    explicit ReadScope(Reads& reads) : reads_(&reads) { reads.begin(); }
    ~ReadScope() { reads_->commit(); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

  private:
    Reads* reads_;
};

// The relationships of `type` leaving `src`, as (destination, how many): the adjacency row alone when the type
// is known to hold no parallel relationships, else beside one range over `src`'s property-row keys.
std::vector<std::pair<std::uint64_t, std::uint64_t>> leaving(Floor& floor, Knowledge knowledge, std::uint64_t src,
                                                             std::string_view type) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    floor.reads().with_adjacency(src, type, false, [&](std::span<const std::uint8_t> list) {
        for_each_id(list, [&](std::uint64_t dst) { out.emplace_back(dst, 1); });
    });
    if (out.empty() || parallel_free(floor, knowledge, type)) return out;
    auto at = out.begin();
    floor.reads().for_each_row_group(src, type, [&](std::uint64_t dst, std::uint64_t rows) {
        while (at != out.end() && at->first < dst) ++at;
        if (at != out.end() && at->first == dst) at->second = rows;
    });
    return out;
}

// The number of ids of an adjacency value that `set` holds.
std::uint64_t members_listed(std::span<const std::uint8_t> list, const LabelSet& set) {
    if (set.is_every) return id_count(list);
    std::uint64_t count = 0;
    for_each_id(list, [&](std::uint64_t id) { count += set.contains(id) ? 1 : 0; });
    return count;
}

// In-degree over FOLLOWS from :Person to :Person by node id: each adj_in row's entries counted when the type holds
// no parallel relationships, else one merged pass over adj_out and edge_props keys.
std::vector<std::uint64_t> in_degrees(Floor& floor, Knowledge knowledge, const LabelSet& persons) {
    Reads& reads = floor.reads();
    std::vector<std::uint64_t> degree(reads.max_node_id() + 1);
    if (parallel_free(floor, knowledge, "FOLLOWS")) {
        reads.for_each_list("FOLLOWS", true, [&](std::uint64_t dst, std::span<const std::uint8_t> list) {
            if (persons.contains(dst) && dst < degree.size()) degree[dst] = members_listed(list, persons);
        });
        return degree;
    }
    reads.for_each_entry("FOLLOWS", [&](std::uint64_t src, std::uint64_t dst, std::uint64_t rows) {
        if (persons.contains(src) && persons.contains(dst) && dst < degree.size()) degree[dst] += rows;
    });
    return degree;
}

std::int64_t person_id(Floor& floor, std::uint64_t node) {
    std::array<Value, 1> id;
    floor.reads().with_node(node, [&](std::span<const std::uint8_t> record) {
        read_properties(record, std::array<std::string_view, 1>{"id"}, id);
    });
    const std::int64_t* number = id[0].if_i64();
    return number == nullptr ? -1 : *number;
}

// The id of a node, read from its row alone (null when it has none).
Value id_of(Floor& floor, std::uint64_t node) {
    std::array<Value, 1> id;
    floor.reads().with_node(node, [&](std::span<const std::uint8_t> record) {
        read_properties(record, std::array<std::string_view, 1>{"id"}, id);
    });
    return std::move(id[0]);
}

// In-degrees summed by id value, as the engine groups a key: integers (nearly every id) by number, any other
// value, null included, by the engine's own sameness of grouping keys (1 and 1.0 apart).
class IdGroups {
  public:
    void add(const Value& id, std::uint64_t degree) {
        if (const std::int64_t* number = id.if_i64()) {
            numbers_[*number] += degree;
        } else {
            others_[id] += degree;
        }
    }

    // The `k` groups of the highest sums as (id, sum) rows, highest first; ties in any order.
    Answer top(std::size_t k) const {
        std::vector<std::pair<std::uint64_t, Value>> best;
        const auto offer = [&](std::uint64_t sum, const auto& id) {
            if (k == 0 || (best.size() == k && sum <= best.back().first)) return;
            if (best.size() == k) best.pop_back();
            const auto at =
                std::find_if(best.begin(), best.end(), [&](const auto& other) { return other.first < sum; });
            best.emplace(at, sum, Value(id));
        };
        for (const auto& [number, sum] : numbers_) offer(sum, number);
        for (const auto& [id, sum] : others_) offer(sum, id);
        Answer answer;
        for (const auto& [sum, id] : best) answer.push_back({cell(id), cell(static_cast<std::int64_t>(sum))});
        return answer;
    }

    std::map<std::string, std::int64_t> by_cell() const {
        std::map<std::string, std::int64_t> sums;
        for (const auto& [number, sum] : numbers_) sums[cell(number)] += static_cast<std::int64_t>(sum);
        for (const auto& [id, sum] : others_) sums[cell(id)] += static_cast<std::int64_t>(sum);
        return sums;
    }

  private:
    std::unordered_map<std::int64_t, std::uint64_t> numbers_;
    std::unordered_map<Value, std::uint64_t, cypher::executor::grouping_key::Hash,
                       cypher::executor::grouping_key::Equal>
        others_;
};

// The in-degrees summed by id, the id of each node with a degree read from its node row.
IdGroups degrees_by_row_id(Floor& floor, const std::vector<std::uint64_t>& degree) {
    IdGroups groups;
    for (std::uint64_t node = 0; node < degree.size(); ++node) {
        if (degree[node] > 0) groups.add(id_of(floor, node), degree[node]);
    }
    return groups;
}

}  // namespace

Answer point_lookup(Floor& floor, const Param& param, Knowledge) {
    Answer answer;
    std::array<Value, 2> values;
    floor.person_records(param.id, [&](std::span<const std::uint8_t> record) {
        read_properties(record, std::array<std::string_view, 2>{"name", "age"}, values);
        answer.push_back({cell(values[0]), cell(values[1])});
    });
    return answer;
}

Answer one_hop(Floor& floor, const Param& param, Knowledge knowledge) {
    ReadScope scope(floor.reads());
    Answer answer;
    std::array<Value, 1> id;
    for (const std::uint64_t person : floor.persons_with_id(param.id)) {
        for (const auto& [dst, count] : leaving(floor, knowledge, person, "FOLLOWS")) {
            floor.reads().with_node(dst, [&](std::span<const std::uint8_t> record) {
                read_properties(record, std::array<std::string_view, 1>{"id"}, id);
            });
            for (std::uint64_t copy = 0; copy < count; ++copy) answer.push_back({cell(id[0])});
        }
    }
    return answer;
}

// count(DISTINCT x) over p -> m -> x: the union of the lists of p's neighbours. The one path the two
// relationships could make with one relationship, p -> p -> p over a single self-loop, is left out.
Answer two_hops(Floor& floor, const Param& param, Knowledge knowledge) {
    ReadScope scope(floor.reads());
    std::vector<std::uint64_t> reached;
    for (const std::uint64_t person : floor.persons_with_id(param.id)) {
        for (const auto& [middle, count] : leaving(floor, knowledge, person, "FOLLOWS")) {
            const bool is_single_loop = middle == person && count < 2;
            floor.reads().with_adjacency(middle, "FOLLOWS", false, [&](std::span<const std::uint8_t> list) {
                for_each_id(list, [&](std::uint64_t x) {
                    if (!(is_single_loop && x == person)) reached.push_back(x);
                });
            });
        }
    }
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    return {{cell(static_cast<std::int64_t>(reached.size()))}};
}

Answer top_in_degree(Floor& floor, const Param&, Knowledge knowledge) {
    ReadScope scope(floor.reads());
    const LabelSet persons = floor.reads().label_set("Person");
    const std::vector<std::uint64_t> degree = in_degrees(floor, knowledge, persons);
    std::vector<std::uint64_t> order;
    for (std::uint64_t node = 0; node < degree.size(); ++node) {
        if (degree[node] > 0) order.push_back(node);
    }
    const auto ahead = [&](std::uint64_t a, std::uint64_t b) {
        return degree[a] != degree[b] ? degree[a] > degree[b] : a < b;
    };
    const std::size_t top = std::min<std::size_t>(3, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(), ahead);
    Answer answer;
    for (std::size_t at = 0; at < top; ++at) {
        answer.push_back({cell(person_id(floor, order[at])), cell(static_cast<std::int64_t>(degree[order[at]]))});
    }
    return answer;
}

Answer top_in_degree_keys_from_rows(Floor& floor, const Param&, Knowledge knowledge) {
    ReadScope scope(floor.reads());
    const std::vector<std::uint64_t> degree = in_degrees(floor, knowledge, floor.reads().label_set("Person"));
    return degrees_by_row_id(floor, degree).top(3);
}

// An index entry's key is the id's stored encoding then the node id, and the engine writes one encoding per value,
// so in key order the entries of one id stand side by side: one pass over the table sums the counted nodes'
// degrees per run of equal encodings, no value decoded and nothing hashed. (Two encodings group as one only for a
// float zero of either sign; no id here is a float.) The nodes the index does not list are the null group. Only
// the three winners' encodings are decoded.
Answer top_in_degree_keys_from_index(Floor& floor, const Param&, Knowledge knowledge) {
    ReadScope scope(floor.reads());
    const std::vector<std::uint64_t> degree = in_degrees(floor, knowledge, floor.reads().label_set("Person"));
    constexpr std::size_t kTop = 3;
    // The best groups so far, highest sum first: the sum and the id's encoding (empty for the null group).
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> best;
    const auto offer = [&](std::uint64_t sum, std::span<const std::uint8_t> encoding) {
        if (sum == 0 || (best.size() == kTop && sum <= best.back().first)) return;
        if (best.size() == kTop) best.pop_back();
        const auto at =
            std::find_if(best.begin(), best.end(), [&](const auto& other) { return other.first < sum; });
        best.emplace(at, sum, std::vector<std::uint8_t>(encoding.begin(), encoding.end()));
    };
    std::vector<bool> is_listed(degree.size());
    std::vector<std::uint8_t> run;
    std::uint64_t run_sum = 0;
    floor.for_each_id_entry([&](std::uint64_t node, std::span<const std::uint8_t> value) {
        if (value.size() != run.size() || !std::equal(value.begin(), value.end(), run.begin())) {
            offer(run_sum, run);
            run.assign(value.begin(), value.end());
            run_sum = 0;
        }
        if (node < degree.size()) {
            is_listed[node] = true;
            run_sum += degree[node];
        }
    });
    offer(run_sum, run);
    std::uint64_t without_id = 0;
    for (std::uint64_t node = 0; node < degree.size(); ++node) {
        if (!is_listed[node]) without_id += degree[node];
    }
    offer(without_id, {});
    Answer answer;
    for (const auto& [sum, encoding] : best) {
        Value id;
        // An index entry holds a value: only the null group has no encoding.
        if (!encoding.empty()) {
            Result<Value> decoded = storage::encoding::decode_value(encoding);
            if (!decoded.ok()) broken("an index key does not decode");
            id = std::move(decoded).value();
        }
        answer.push_back({cell(id), cell(static_cast<std::int64_t>(sum))});
    }
    return answer;
}

// (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25: the sum over the
// b that pass of (relationships in from a person) x (relationships out to a c that passes), less the paths
// that would use one self-loop of b twice (a = b = c over the same relationship).
Answer filtered_two_hop(Floor& floor, const Param&, Knowledge knowledge) {
    Reads& reads = floor.reads();
    ReadScope scope(reads);
    const std::size_t size = reads.max_node_id() + 1;
    LabelSet persons;
    persons.members.assign(size, false);
    std::vector<bool> is_b(size), is_c(size);
    std::size_t nodes = 0;
    std::array<Value, 1> age;
    reads.for_each_node([&](std::uint64_t id, std::string_view labels, std::span<const std::uint8_t> record) {
        ++nodes;
        if (!column_holds(labels, "Person") || id >= size) return;
        persons.members[id] = true;
        read_properties(record, std::array<std::string_view, 1>{"age"}, age);
        is_b[id] = less_than(age[0], 50);
        is_c[id] = greater_than(age[0], 25);
    });
    const auto members = std::count(persons.members.begin(), persons.members.end(), true);
    persons.is_every = static_cast<std::size_t>(members) == nodes;
    std::vector<std::uint64_t> in(size), out(size), loops(size);
    if (parallel_free(floor, knowledge, "FOLLOWS")) {
        reads.for_each_list("FOLLOWS", true, [&](std::uint64_t b, std::span<const std::uint8_t> list) {
            if (b < size && is_b[b]) in[b] = members_listed(list, persons);
        });
        reads.for_each_list("FOLLOWS", false, [&](std::uint64_t b, std::span<const std::uint8_t> list) {
            if (b >= size || !is_b[b]) return;
            for_each_id(list, [&](std::uint64_t c) {
                if (c < size && is_c[c]) ++out[b];
                if (c == b) loops[b] = 1;
            });
        });
    } else {
        reads.for_each_entry("FOLLOWS", [&](std::uint64_t src, std::uint64_t dst, std::uint64_t rows) {
            if (src >= size || dst >= size) return;
            if (persons.members[src] && is_b[dst]) in[dst] += rows;
            if (is_b[src] && is_c[dst]) out[src] += rows;
            if (src == dst) loops[src] += rows;
        });
    }
    std::uint64_t paths = 0;
    for (std::size_t b = 0; b < size; ++b) {
        if (!is_b[b]) continue;
        paths += in[b] * out[b];
        if (is_c[b]) paths -= loops[b];
    }
    return {{cell(static_cast<std::int64_t>(paths))}};
}

Answer substring(Floor& floor, const Param& param, Knowledge) {
    return {{cell(floor.count_contains(param.text))}};
}

// count(r) over ()-[r:KNOWS]->(): the type's counter when it is known to be exact, the adjacency entries counted
// when the type is known to hold no parallel relationships, else one merged pass.
Answer count_knows(Floor& floor, const Param&, Knowledge knowledge) {
    Reads& reads = floor.reads();
    ReadScope scope(reads);
    const std::uint64_t counter = reads.type_counter("KNOWS");
    std::uint64_t count = 0;
    const bool learned = knowledge == Knowledge::Learned;
    if (learned && floor.facts().of(reads, "KNOWS").is_counter_exact) {
        count = counter;
    } else if (parallel_free(floor, knowledge, "KNOWS")) {
        reads.for_each_list("KNOWS", false, [&](std::uint64_t, std::span<const std::uint8_t> list) {
            count += id_count(list);
        });
    } else {
        reads.for_each_entry("KNOWS", [&](std::uint64_t, std::uint64_t, std::uint64_t rows) { count += rows; });
    }
    return {{cell(static_cast<std::int64_t>(count))}};
}

// MATCH (p:Person) RETURN p.city, count(*): one pass over the node rows, the label column tested and the city
// alone decoded.
Answer city_property(Floor& floor, const Param&, Knowledge) {
    ReadScope scope(floor.reads());
    std::map<std::string, std::int64_t, std::less<>> texts;  // by the city's text, counted without a copy
    std::map<std::string, std::int64_t> others;              // by any other value, written out
    floor.reads().for_each_node([&](std::uint64_t, std::string_view labels, std::span<const std::uint8_t> record) {
        if (!column_holds(labels, "Person")) return;
        const TextOrValue city = read_text_property(record, "city");
        if (!city.text) {
            ++others[cell(city.value)];
            return;
        }
        const auto found = texts.find(*city.text);
        if (found != texts.end()) {
            ++found->second;
        } else {
            texts.emplace(std::string(*city.text), 1);
        }
    });
    Answer answer;
    for (const auto& [text, count] : texts) answer.push_back({"s:" + text, cell(count)});
    for (const auto& [value, count] : others) answer.push_back({value, cell(count)});
    return answer;
}

// MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(p): each City's adj_in row, its :Person entries
// counted when the type holds no parallel relationships (else one merged pass), then each city's name.
Answer city_lives_in(Floor& floor, const Param&, Knowledge knowledge) {
    Reads& reads = floor.reads();
    ReadScope scope(reads);
    const LabelSet cities = reads.label_set("City");
    const LabelSet persons = reads.label_set("Person");
    std::map<std::uint64_t, std::uint64_t> per_city;
    if (parallel_free(floor, knowledge, "LIVES_IN")) {
        const auto count_city = [&](std::uint64_t city) {
            reads.with_adjacency(city, "LIVES_IN", true, [&](std::span<const std::uint8_t> list) {
                per_city[city] = members_listed(list, persons);
            });
        };
        if (cities.is_every) {
            std::vector<std::uint64_t> all;
            reads.for_each_node(
                [&](std::uint64_t id, std::string_view, std::span<const std::uint8_t>) { all.push_back(id); });
            for (const std::uint64_t city : all) count_city(city);
        } else {
            for (std::uint64_t city = 0; city < cities.members.size(); ++city) {
                if (cities.members[city]) count_city(city);
            }
        }
    } else {
        reads.for_each_entry("LIVES_IN", [&](std::uint64_t src, std::uint64_t dst, std::uint64_t rows) {
            if (cities.contains(dst) && persons.contains(src)) per_city[dst] += rows;
        });
    }
    std::map<std::string, std::int64_t> counts;
    std::array<Value, 1> name;
    for (const auto& [city, count] : per_city) {
        if (count == 0) continue;
        reads.with_node(city, [&](std::span<const std::uint8_t> record) {
            read_properties(record, std::array<std::string_view, 1>{"name"}, name);
        });
        counts[cell(name[0])] += static_cast<std::int64_t>(count);
    }
    Answer answer;
    for (const auto& [city, count] : counts) answer.push_back({city, cell(count)});
    return answer;
}

// The full in-degree ranking by id, from the floor that learns nothing: what a top-k row is checked with.
std::map<std::string, std::int64_t> in_degree_ranking(Floor& floor) {
    ReadScope scope(floor.reads());
    const LabelSet persons = floor.reads().label_set("Person");
    return degrees_by_row_id(floor, in_degrees(floor, Knowledge::None, persons)).by_cell();
}

}  // namespace quillmere::bench::floor
