// Edge facts: learned by one pass in key order over the property-row keys, with the `adj_out` rows of the same
// block of sources read beside each block, so that only one block's pairs are held at a time.
#include "storage/edge/edge_facts.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "stats/stats.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/sqlite/data_stamp.h"

namespace quillmere::storage::edge {

struct EdgeFactsState {
    struct Entry {
        TypeFacts facts;
        bool is_known = false;
        bool is_counter_exact = false;
    };
    std::map<std::string, Entry, std::less<>> types;
    // Set by a pass: a type absent from `types` has no relationships, no property rows and no counter.
    bool has_learned_all = false;
    // What the facts were learned under: a commit by another connection means they may be stale; a rollback or
    // an undone statement savepoint only when they were learned while this connection held uncommitted writes,
    // which it undid (a write to a type after the pass already made its facts unknown, note_edge_write).
    sqlite::DataStamp stamp{{sqlite::Commits::ByOthers, sqlite::OwnWrites::Noted}};
};

namespace {

constexpr std::size_t kTypeAt = 16;  // a property-row key: source, destination, then the type

// The connection's state with everything dropped that may be stale; null when nothing was ever learned.
Result<EdgeFactsState*> current_state(Connection& conn) {
    EdgeFactsState* state = conn.keepers().edge_facts.get();
    if (state == nullptr) return state;
    QM_ASSIGN_OR_RETURN(const bool holds, state->stamp.renew(conn));
    if (!holds) {
        state->types.clear();
        state->has_learned_all = false;
    }
    return state;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One pass over the whole graph, block of 256 sources by block of 256 sources.
class Learner {
  public:
    explicit Learner(Connection& conn) : conn_(conn) {}

    Status run() {
        QM_TRY(kv::write_pending_adjacency(conn_));
        std::uint64_t visited = 0;
        QM_TRY(kv::visit_prefix_keys(conn_, kv::FixedTable::EdgeProps, {}, [&](std::span<const std::uint8_t> key) {
            // A pass over every relationship may be long: the host's interrupt check is asked along the way.
            if ((++visited & 4095) == 0) {
                failed_ = conn_.poll_interrupt();
                if (!failed_.ok()) return false;
            }
            take_key(key);
            return failed_.ok();
        }));
        QM_TRY(failed_);
        if (has_block_) QM_TRY(finish_block());
        // The sources after the last one with property rows: every entry is implicit.
        has_block_ = false;
        return visit_adjacency(std::nullopt);
    }

    // The facts found, by type, with each type's property rows (of every key form under its prefix).
    std::vector<std::tuple<std::string, TypeFacts, std::uint64_t>> results() const {
        std::vector<std::tuple<std::string, TypeFacts, std::uint64_t>> out;
        for (std::size_t type = 0; type < names_.size(); ++type) {
            out.emplace_back(names_[type], facts_[type], rows_[type]);
        }
        return out;
    }

  private:
    struct Run {
        std::uint64_t src;
        std::uint32_t type;
        std::uint64_t dst;
        std::uint64_t rows;
        bool is_listed;
    };

    std::uint32_t intern(std::string_view type) {
        if (last_type_ && names_[*last_type_] == type) return *last_type_;
        const auto found = index_.find(type);
        std::uint32_t number = 0;
        if (found != index_.end()) {
            number = found->second;
        } else {
            number = static_cast<std::uint32_t>(names_.size());
            names_.emplace_back(type);
            index_.emplace(std::string(type), number);
            facts_.emplace_back();
            rows_.push_back(0);
        }
        last_type_ = number;
        return number;
    }

    void take_key(std::span<const std::uint8_t> key) {
        // A key is read under the prefix (source, destination, type, zero byte) of the one type its bytes up to
        // the first zero byte spell; a key without one is under no type's prefix, so no read lists it.
        if (key.size() <= kTypeAt) return;
        const auto zero = std::find(key.begin() + kTypeAt, key.end(), std::uint8_t{0});
        if (zero == key.end() || zero == key.begin() + kTypeAt) return;
        const std::uint64_t src = *kv::decode_be64_prefix(key);
        const std::uint64_t dst = *kv::decode_be64_prefix(key.subspan(8));
        const auto type_end = static_cast<std::size_t>(zero - key.begin());
        const std::uint32_t type = intern(as_text(key.subspan(kTypeAt, type_end - kTypeAt)));
        if (!has_block_ || src >> 8 != block_) {
            if (has_block_) {
                failed_ = finish_block();
                if (!failed_.ok()) return;
            }
            has_block_ = true;
            block_ = src >> 8;
        }
        if (!runs_.empty()) {
            Run& last = runs_.back();
            if (last.src == src && last.dst == dst && last.type == type) {
                ++last.rows;
                return;
            }
        }
        runs_.push_back(Run{src, type, dst, 1, false});
    }

    // The `adj_out` rows from where the last visit ended up to the end of the current block (to the end of the
    // table without one), each entry matched with its run of property rows.
    Status visit_adjacency(std::optional<kv::Be64> to) {
        std::optional<std::span<const std::uint8_t>> bound;
        if (to) bound = std::span<const std::uint8_t>(*to);
        QM_TRY(kv::visit_range_rows(
            conn_, kv::FixedTable::AdjOut, adjacency_from_, bound,
            [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
                if (key.size() < 8) return true;
                const std::uint64_t src = *kv::decode_be64_prefix(key);
                const std::uint32_t type = intern(as_text(key.subspan(8)));
                TypeFacts& facts = facts_[type];
                const bool has_runs = has_block_ && src >> 8 == block_;
                for (const std::uint64_t dst : encoding::decode_id_list(value)) {
                    std::uint64_t rows = 0;
                    if (has_runs) {
                        const auto at = std::lower_bound(runs_.begin(), runs_.end(), std::tuple(src, type, dst),
                                                         [](const Run& run, const auto& wanted) {
                                                             return std::tuple(run.src, run.type, run.dst) < wanted;
                                                         });
                        if (at != runs_.end() && at->src == src && at->type == type && at->dst == dst) {
                            rows = at->rows;
                            at->is_listed = true;
                        }
                    }
                    facts.relationships += std::max<std::uint64_t>(rows, 1);
                    facts.has_parallel = facts.has_parallel || rows > 1;
                    facts.has_implicit = facts.has_implicit || rows == 0;
                }
                return true;
            }));
        if (to) adjacency_from_.assign(to->begin(), to->end());
        return ok_status();
    }

    Status finish_block() {
        std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
            return std::tuple(a.src, a.type, a.dst) < std::tuple(b.src, b.type, b.dst);
        });
        std::optional<kv::Be64> to;
        if (block_ + 1 <= (~std::uint64_t{0} >> 8)) to = kv::encode_be64((block_ + 1) << 8);
        QM_TRY(visit_adjacency(to));
        for (const Run& run : runs_) {
            rows_[run.type] += run.rows;
            if (!run.is_listed) facts_[run.type].has_unlisted_rows = true;
        }
        runs_.clear();
        return ok_status();
    }

    Connection& conn_;
    std::map<std::string, std::uint32_t, std::less<>> index_;
    std::vector<std::string> names_;
    std::vector<TypeFacts> facts_;
    std::vector<std::uint64_t> rows_;  // property rows per type
    std::optional<std::uint32_t> last_type_;
    std::vector<Run> runs_;  // of the current block
    bool has_block_ = false;
    std::uint64_t block_ = 0;
    kv::ByteString adjacency_from_;
    Status failed_ = ok_status();
};

Status learn(Connection& conn) {
    // Taken before the pass: a commit by another connection seen by any read of the pass or after it then
    // shows as a change at the next use, and what was learned here is dropped.
    sqlite::DataStamp stamp{{sqlite::Commits::ByOthers, sqlite::OwnWrites::Noted}};
    if (Result<bool> taken = stamp.renew(conn); !taken.ok()) return std::move(taken).error();
    Learner learner(conn);
    QM_TRY(learner.run());
    using Counters = std::vector<std::pair<std::string, std::uint64_t>>;
    QM_ASSIGN_OR_RETURN(const Counters counters, stats::collect_counts(conn, stats::kEdgeTypeCountPrefix));
    std::map<std::string, std::uint64_t, std::less<>> counter_of(counters.begin(), counters.end());
    EdgeFactsState& state = conn.keepers().edge_facts.get_or_make();
    state.types.clear();
    for (const auto& [name, facts, rows] : learner.results()) {
        const auto counter = counter_of.find(name);
        const std::uint64_t count = counter == counter_of.end() ? 0 : counter->second;
        if (counter != counter_of.end()) counter_of.erase(counter);
        state.types[name] = EdgeFactsState::Entry{facts, true, facts.rows_are_relationships() && count == rows};
    }
    // A counter of a type with no rows at all counts what is not there.
    for (const auto& [name, count] : counter_of) {
        state.types[name] = EdgeFactsState::Entry{TypeFacts{}, true, count == 0};
    }
    state.has_learned_all = true;
    stamp.note_learned(conn);
    state.stamp = stamp;
    return ok_status();
}

// The facts known now, from a state already checked.
std::optional<TypeFacts> known_in(const EdgeFactsState* state, std::string_view type) {
    if (state == nullptr) return std::nullopt;
    const auto found = state->types.find(type);
    if (found == state->types.end()) {
        if (state->has_learned_all) return TypeFacts{};
        return std::nullopt;
    }
    if (!found->second.is_known) return std::nullopt;
    return found->second.facts;
}

}  // namespace

Result<TypeFacts> type_facts(Connection& conn, std::string_view type) {
    QM_ASSIGN_OR_RETURN(const EdgeFactsState* state, current_state(conn));
    if (std::optional<TypeFacts> known = known_in(state, type)) return *known;
    QM_TRY(learn(conn));
    return *known_in(conn.keepers().edge_facts.get(), type);
}

std::optional<TypeFacts> known_type_facts(Connection& conn, std::string_view type) {
    const Result<EdgeFactsState*> state = current_state(conn);
    if (!state.ok()) return std::nullopt;
    return known_in(state.value(), type);
}

void note_edge_write(Connection& conn, std::string_view type, EdgeWrite kind) {
    EdgeFactsState* state = conn.keepers().edge_facts.get();
    if (state == nullptr) return;
    auto found = state->types.find(type);
    if (found == state->types.end()) {
        // A type the pass did not meet had nothing stored, so its counter (absent) was exact.
        const bool was_exact = state->has_learned_all;
        found = state->types.emplace(std::string(type), EdgeFactsState::Entry{TypeFacts{}, false, was_exact}).first;
    }
    EdgeFactsState::Entry& entry = found->second;
    entry.is_known = false;
    entry.is_counter_exact = entry.is_counter_exact && kind == EdgeWrite::Counted;
}

bool is_counter_exact(Connection& conn, std::string_view type) {
    const Result<EdgeFactsState*> state = current_state(conn);
    if (!state.ok() || state.value() == nullptr) return false;
    const auto found = state.value()->types.find(type);
    if (found == state.value()->types.end()) return state.value()->has_learned_all;
    return found->second.is_counter_exact;
}

}  // namespace quillmere::storage::edge
