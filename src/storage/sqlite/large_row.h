// The page cache around the write of a row larger than it: held small while the row is stored.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/sqlite/connection.h"

namespace quillmere::storage::sqlite {

// SQLite stores a row through the connection's page cache, and a row at least as large as the cache fills all of
// it with the row's own overflow pages: the cache grows to its full size while the row and SQLite's record of it
// are both held, and afterwards keeps nothing but pages of that row. For as long as it lives, a LargeRowCache made
// for such a row holds the cache to kLargeRowCachePages pages (dirty pages spill to the log as they do whenever
// the cache is full), and it sets the cache's size back when it ends. For a smaller row it does nothing, and below
// kLargeRowFrom bytes it does not even read the cache's size. Setting the size only changes memory use: if SQLite
// refuses, the row is written with the cache as it was.
class LargeRowCache {
  public:
    static constexpr std::uint64_t kLargeRowFrom = std::uint64_t{1} << 20;
    static constexpr int kLargeRowCachePages = 64;

    LargeRowCache(Connection& conn, std::uint64_t row_bytes);
    ~LargeRowCache();
    // The size is set back once, by its one holder.
    LargeRowCache(const LargeRowCache&) = delete;
    LargeRowCache& operator=(const LargeRowCache&) = delete;

  private:
    Connection& conn_;
    std::optional<std::int64_t> kept_size_;  // the cache_size setting to put back; none: left as it was
};

}  // namespace quillmere::storage::sqlite
