// Snapshots: a compacted single-file copy written with VACUUM INTO to a new, owner-only file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/database.h"
#include "storage/sqlite/error.h"
#include "types/utf8.h"

namespace quillmere::db {
namespace {

types::GraphError target_exists(const std::string& path) {
    return storage::sqlite::own_error(
        SQLITE_CANTOPEN, fmt::format("snapshot target already exists: {}", path),
        "VACUUM INTO requires the destination path to not exist; pick a fresh path or delete it first");
}

// Creates the empty target owner-only, so the copy is never readable by others; an existing path (a dangling
// symlink included) is refused.
Status create_target(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return target_exists(path);
        return storage::sqlite::own_error(SQLITE_CANTOPEN,
                                          fmt::format("failed to create snapshot target {}: {}", path, std::strerror(errno)));
    }
    (void)::fchmod(fd, 0600);  // the umask may have taken bits away; owner read and write are needed
    ::close(fd);
    return ok_status();
}

}  // namespace

Status Database::snapshot_to(const std::string& path) {
    QM_TRY(ensure_no_active_tx("snapshot_to"));
    struct stat existing {};
    if (path.find('\0') == std::string::npos && ::lstat(path.c_str(), &existing) == 0) return target_exists(path);
    if (types::validate_utf8(path).has_value()) {
        return storage::sqlite::own_error(SQLITE_CANTOPEN, "snapshot target path is not valid UTF-8");
    }
    if (path.find('\0') != std::string::npos) {
        return storage::sqlite::own_error(SQLITE_CANTOPEN, "snapshot target path contains a NUL byte");
    }
    QM_TRY(create_target(path));
    // VACUUM INTO accepts an empty existing file; on failure the half-made target is removed again.
    Status written = [&]() -> Status {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Statement stmt, conn_->prepare("VACUUM INTO ?"));
        QM_TRY(stmt.bind_text(1, path));
        return stmt.run();
    }();
    if (!written.ok()) ::unlink(path.c_str());
    return written;
}

}  // namespace quillmere::db
