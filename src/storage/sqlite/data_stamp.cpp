// The stamp's renewal: the connection's counters read once each, compared with those the stamp was taken under.
#include "storage/sqlite/data_stamp.h"

#include <sqlite3.h>

#include <optional>

namespace quillmere::storage::sqlite {
namespace {

std::uint64_t own_writes(const Connection& conn, OwnWrites kind) {
    switch (kind) {
        case OwnWrites::Any: return static_cast<std::uint64_t>(sqlite3_total_changes64(conn.handle()));
        case OwnWrites::Noted: return 0;
    }
    return 0;
}

}  // namespace

Result<bool> DataStamp::renew(Connection& conn) {
    std::int64_t version = 0;
    if (rule_.commits == Commits::Every) {
        const std::optional<unsigned int> open = conn.open_data_version();
        if (!open) {
            is_set_ = false;
            return false;
        }
        version = *open;
    } else {
        Result<std::int64_t> read = conn.others_data_version();
        if (!read.ok()) {
            is_set_ = false;
            return std::move(read).error();
        }
        version = read.value();
    }
    const std::uint64_t writes = own_writes(conn, rule_.writes);
    const std::uint64_t rollbacks = conn.rollback_count();
    const std::uint64_t commits = conn.commit_count();
    const std::uint64_t statements_undone = conn.statements_undone();
    const bool is_undone = rollbacks != rollbacks_ || statements_undone != statements_undone_;
    // Own writes since are harmless when every one was undone: none is committed, and none is left in an open
    // write transaction, so each transaction that wrote ended in a rollback.
    const bool is_written = writes != writes_ && !(rollbacks != rollbacks_ && commits == commits_ &&
                                                   !conn.holds_write_lock());
    const bool holds =
        is_set_ && version == data_version_ && !is_written && !(is_undone && is_over_own_writes_);
    is_set_ = true;
    data_version_ = version;
    writes_ = writes;
    rollbacks_ = rollbacks;
    commits_ = commits;
    statements_undone_ = statements_undone;
    // Nothing undone since and no write lock now: the own writes it was learned over were committed.
    is_over_own_writes_ = holds && is_over_own_writes_ && conn.holds_write_lock();
    return holds;
}

WriteMark WriteMark::of(const Connection& conn) {
    return WriteMark{sqlite3_total_changes64(conn.handle()), conn.rollback_count(), conn.statements_undone()};
}

}  // namespace quillmere::storage::sqlite
