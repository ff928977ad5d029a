// The cache size read and set around a large row write.
#include "storage/sqlite/large_row.h"

#include <string>

namespace quillmere::storage::sqlite {
namespace {

// The value of `PRAGMA name` (an integer one); none when it cannot be read.
std::optional<std::int64_t> read_pragma(Connection& conn, const char* name) {
    Result<Statement> stmt = conn.prepare(std::string("PRAGMA ") + name);
    if (!stmt.ok()) return std::nullopt;
    const Result<bool> has_row = stmt->step();
    if (!has_row.ok() || !*has_row) return std::nullopt;
    const Result<std::int64_t> value = stmt->column_int64(0);
    if (!value.ok()) return std::nullopt;
    return *value;
}

}  // namespace

LargeRowCache::LargeRowCache(Connection& conn, std::uint64_t row_bytes) : conn_(conn) {
    if (row_bytes < kLargeRowFrom) return;
    const std::optional<std::int64_t> size = read_pragma(conn, "cache_size");
    const std::optional<std::int64_t> page_size = read_pragma(conn, "page_size");
    if (!size || !page_size || *size == 0) return;
    // A negative setting counts KiB, a positive one pages.
    const std::uint64_t cache_bytes = *size < 0 ? static_cast<std::uint64_t>(-*size) * 1024
                                                : static_cast<std::uint64_t>(*size * *page_size);
    if (row_bytes < cache_bytes || (*size > 0 && *size <= kLargeRowCachePages)) return;
    if (!conn.execute_batch("PRAGMA cache_size=" + std::to_string(kLargeRowCachePages)).ok()) return;
    kept_size_ = *size;
}

LargeRowCache::~LargeRowCache() {
    if (!kept_size_) return;
    // Only memory use hangs on it: a refusal leaves the small cache, and nothing to report it to.
    static_cast<void>(conn_.execute_batch("PRAGMA cache_size=" + std::to_string(*kept_size_)));
}

}  // namespace quillmere::storage::sqlite
