// The label's members read from the label index: its distinct columns by probes, then the keys of the columns
// holding the label.
#include "storage/node/label_members.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "storage/kv/be64.h"
#include "storage/node/node.h"
#include "storage/sqlite/data_stamp.h"

namespace quillmere::storage::node {

namespace {

constexpr sqlite::StaticSql kUpperKeySql{"SELECT max(key) FROM nodes"};
constexpr sqlite::StaticSql kColumnKeysSql{"SELECT key FROM nodes WHERE label = ?1"};
constexpr sqlite::StaticSql kAllEntriesSql{"SELECT key, label FROM nodes INDEXED BY idx_nodes_label"};

// Distinct columns listed one probe each; past this many the whole index is read instead.
constexpr std::size_t kMaxColumnProbes = 256;
// Ids at or past this are kept in a sorted list: a bitmap would hold too many bits no node has.
constexpr std::uint64_t kMaxBitmapIds = std::uint64_t{1} << 32;

// True when `label` is one whole element of the ':'-joined `column`.
bool column_holds(std::string_view column, std::string_view label) {
    for (std::size_t at = column.find(label); at != std::string_view::npos; at = column.find(label, at + 1)) {
        const std::size_t end = at + label.size();
        if ((at == 0 || column[at - 1] == ':') && (end == column.size() || column[end] == ':')) return true;
    }
    return false;
}

}  // namespace

// Fills a LabelMembers (its friend): the set's representation stays private to the two.
class LabelMembersReader {
  public:
    LabelMembersReader(sqlite::Connection& conn, std::string_view label, types::HeldMemory* held)
        : conn_(conn), label_(label), held_(held) {}

    // Whether every label column holds the label (so every stored node carries it), from the columns alone.
    Result<bool> is_every() {
        std::vector<std::string> columns;
        bool is_too_many = false;
        QM_TRY(list_columns(columns, is_too_many));
        return !is_too_many && std::all_of(columns.begin(), columns.end(),
                                           [this](const std::string& column) { return column_holds(column, label_); });
    }

    Result<LabelMembers> read() {
        std::vector<std::string> columns;
        bool is_too_many = false;
        QM_TRY(list_columns(columns, is_too_many));
        LabelMembers set;
        set.is_every_ = false;
        QM_ASSIGN_OR_RETURN(const std::uint64_t upper, upper_id());
        const bool is_bitmap = upper < kMaxBitmapIds;
        if (is_bitmap) {
            QM_TRY(grow(upper / 8 + 1));
            set.members_.assign(upper + 1, false);
        }
        Status failed = ok_status();
        const auto add = [&](std::span<const std::uint8_t> key) {
            const std::optional<std::uint64_t> id = kv::decode_be64_exact(key);
            if (!id) return;
            if (is_bitmap) {
                if (*id < set.members_.size()) set.members_[*id] = true;
                return;
            }
            if (set.sparse_.size() == set.sparse_.capacity()) {
                const std::size_t more = std::max<std::size_t>(1024, set.sparse_.size());
                failed = grow(more * sizeof(std::uint64_t));
                if (!failed.ok()) return;
                set.sparse_.reserve(set.sparse_.size() + more);
            }
            set.sparse_.push_back(*id);
        };
        const auto finish = [&]() -> Result<LabelMembers> {
            QM_TRY(failed);
            std::sort(set.sparse_.begin(), set.sparse_.end());
            return std::move(set);
        };
        std::uint64_t visited = 0;
        if (is_too_many) {
            QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_.cached(kAllEntriesSql));
            while (true) {
                QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
                if (!has_row) return finish();
                QM_TRY(failed);
                if ((++visited & 4095) == 0) QM_TRY(conn_.poll_interrupt());
                QM_ASSIGN_OR_RETURN(const std::string_view column, stmt->column_text(1));
                if (!column_holds(column, label_)) continue;
                QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
                add(key);
            }
        }
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_.cached(kColumnKeysSql));
        for (const std::string& column : columns) {
            if (!column_holds(column, label_)) continue;
            stmt->reset();
            QM_TRY(stmt->bind_text(1, column));
            while (true) {
                QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
                if (!has_row) break;
                QM_TRY(failed);
                if ((++visited & 4095) == 0) QM_TRY(conn_.poll_interrupt());
                QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
                add(key);
            }
        }
        return finish();
    }

  private:
    Status grow(std::uint64_t bytes) { return held_ == nullptr ? ok_status() : held_->grow(bytes); }

    Status list_columns(std::vector<std::string>& columns, bool& is_too_many) {
        QM_ASSIGN_OR_RETURN(const bool is_every, list_label_columns(conn_, kMaxColumnProbes, columns));
        is_too_many = !is_every;
        return ok_status();
    }

    Result<std::uint64_t> upper_id() {
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn_.cached(kUpperKeySql));
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row || stmt->column_type(0) != sqlite::ColumnType::Blob) return std::uint64_t{0};
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        return kv::decode_be64_prefix(key).value_or(0);
    }

    sqlite::Connection& conn_;
    std::string_view label_;
    types::HeldMemory* held_;
};

Result<LabelMembers> read_label_members_listed(sqlite::Connection& conn, std::string_view label,
                                               types::HeldMemory* held) {
    return LabelMembersReader(conn, label, held).read();
}

bool LabelMembers::take_in_new(std::uint64_t id) {
    if (is_every_) return false;
    if (!members_.empty()) {
        // The bitmap reaches the largest id stored when it was read.
        if (id < members_.size() || id >= kMaxBitmapIds) return false;
        members_.resize(id + 1, false);
        members_[id] = true;
        return true;
    }
    if (!sparse_.empty() && id <= sparse_.back()) return false;
    sparse_.push_back(id);
    return true;
}

void LabelMembers::give_back(std::span<const std::uint64_t> taken) {
    if (is_every_) return;
    // Ids are taken in only past every id before them, so every member from the first id given back on was
    // taken in since: once they are out, the bitmap may end where the first began.
    std::optional<std::uint64_t> first;
    for (const std::uint64_t id : taken) {
        if (!contains(id)) continue;
        if (!first) first = id;
        if (id < members_.size()) members_[id] = false;
        const auto at = std::lower_bound(sparse_.begin(), sparse_.end(), id);
        if (at != sparse_.end() && *at == id) sparse_.erase(at);
    }
    if (first && *first < members_.size()) members_.resize(*first);
}

namespace {

// Creations taken in during one transaction, past which what is kept is forgotten instead: reading the members
// again costs about what a write of this many nodes does.
constexpr std::size_t kMaxFollowed = std::size_t{1} << 16;

}  // namespace

// The sets a connection keeps and what they were read under, and the nodes the open write transaction created
// into them: a commit by another connection, or a write of a node row on this one that nobody told of, may change
// which nodes carry a label.
struct KeptMembersState {
    std::map<std::string, std::shared_ptr<LabelMembers>, std::less<>> sets;
    sqlite::DataStamp stamp{{sqlite::Commits::ByOthers, sqlite::OwnWrites::Noted}};
    std::uint64_t node_row_writes = 0;  // the connection's count as of the last write the sets followed
    std::vector<std::uint64_t> created;  // taken in since the transaction that created them began
    // The connection's counts when the first of `created` was taken in: which transaction they belong to.
    std::uint64_t commits = 0;
    std::uint64_t rollbacks = 0;
    std::uint64_t statements_undone = 0;

    void forget(const sqlite::Connection& conn) {
        sets.clear();
        created.clear();
        node_row_writes = conn.node_row_writes();
    }

    // A set of `sets` no reader shares, copied first when one does.
    LabelMembers& own(std::shared_ptr<LabelMembers>& set) {
        if (set.use_count() > 1) set = std::make_shared<LabelMembers>(*set);
        return *set;
    }

    // Brings `created` to the transaction now open: ended by its commit they stay in, ended by a rollback they
    // are taken out again. Where what happened cannot be told apart (a statement of theirs undone, a commit that
    // failed, a later transaction begun) everything is forgotten.
    void settle(const sqlite::Connection& conn) {
        if (created.empty()) return;
        const bool committed = conn.commit_count() != commits;
        const bool rolled_back = conn.rollback_count() != rollbacks;
        const bool undone = conn.statements_undone() != statements_undone;
        if (!committed && !rolled_back && !undone) return;
        if (committed && !rolled_back && !undone && !conn.holds_write_lock()) {
            created.clear();
            return;
        }
        if (rolled_back && !committed && !undone) {
            for (auto& [label, set] : sets) {
                LabelMembers& members = own(set);
                members.give_back(created);
            }
            created.clear();
            return;
        }
        forget(conn);
    }
};

Result<std::shared_ptr<const LabelMembers>> kept_label_members_listed(sqlite::Connection& conn,
                                                                      std::string_view label,
                                                                      types::HeldMemory* held) {
    if (!conn.open_data_version()) {
        QM_ASSIGN_OR_RETURN(LabelMembers read, read_label_members_listed(conn, label, held));
        return std::make_shared<const LabelMembers>(std::move(read));
    }
    KeptMembersState& state = conn.keepers().kept_members.get_or_make();
    QM_ASSIGN_OR_RETURN(const bool holds, state.stamp.renew(conn));
    if (!holds) state.forget(conn);
    state.settle(conn);
    if (state.node_row_writes != conn.node_row_writes()) state.forget(conn);
    if (const auto found = state.sets.find(label); found != state.sets.end()) {
        if (held != nullptr) QM_TRY(held->grow(found->second->bytes()));
        return std::shared_ptr<const LabelMembers>(found->second);
    }
    QM_ASSIGN_OR_RETURN(LabelMembers read, read_label_members_listed(conn, label, held));
    auto set = std::make_shared<LabelMembers>(std::move(read));
    state.stamp.note_learned(conn);
    state.sets.insert_or_assign(std::string(label), set);
    return std::shared_ptr<const LabelMembers>(std::move(set));
}

Result<std::shared_ptr<const LabelMembers>> kept_label_members(sqlite::Connection& conn, std::string_view label,
                                                               types::HeldMemory* held) {
    QM_ASSIGN_OR_RETURN(const bool is_every, LabelMembersReader(conn, label, held).is_every());
    if (is_every) return std::make_shared<const LabelMembers>();
    return kept_label_members_listed(conn, label, held);
}

void note_created_nodes(sqlite::Connection& conn, std::uint64_t writes_before, std::span<const CreatedNode> nodes) {
    KeptMembersState* kept = conn.keepers().kept_members.get();
    if (kept == nullptr || kept->sets.empty()) return;
    KeptMembersState& state = *kept;
    state.settle(conn);
    if (state.node_row_writes != writes_before || state.created.size() + nodes.size() > kMaxFollowed) {
        state.forget(conn);
        return;
    }
    if (state.created.empty()) {
        state.commits = conn.commit_count();
        state.rollbacks = conn.rollback_count();
        state.statements_undone = conn.statements_undone();
    }
    // A set the row does not join must not hold its id, and one it joins must not know of it: either way the row
    // replaced one the set may have read, which a rollback would bring back. Such a set is forgotten.
    for (const CreatedNode& node : nodes) {
        bool is_taken_in = false;
        for (auto set = state.sets.begin(); set != state.sets.end();) {
            const bool joins = column_holds(node.label_column, set->first);
            const bool is_kept =
                joins ? state.own(set->second).take_in_new(node.id) : !set->second->contains(node.id);
            is_taken_in = is_taken_in || (joins && is_kept);
            set = is_kept ? std::next(set) : state.sets.erase(set);
        }
        if (is_taken_in) state.created.push_back(node.id);
    }
    state.node_row_writes = conn.node_row_writes();
}

}  // namespace quillmere::storage::node
