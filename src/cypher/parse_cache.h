// The per-handle cache of parsed statements by query text: 128 entries, first in first out, one lock. A miss
// parses outside the lock; parse errors are returned and never stored.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/bounded_cache.h"
#include "types/result.h"

namespace quillmere::cypher::parse_cache {

// A cached statement. Shared and immutable: whoever needs to change one clones it.
using StatementPtr = std::shared_ptr<const ast::Statement>;

class ParseCache {
  public:
    static constexpr std::size_t kCapacity = 128;

    // An empty cache of kCapacity statements.
    ParseCache() = default;
    // One lock guards one map: a copy could not share it.
    ParseCache(const ParseCache&) = delete;
    ParseCache& operator=(const ParseCache&) = delete;

    // The statement parsed from `text` (compared byte for byte). On a miss the text is parsed with
    // parser::parse outside the lock and stored, the oldest entry leaving when the cache is full; when another
    // thread stored the text meanwhile, its entry stays and this call returns its own statement. A parse error
    // is returned unchanged and not stored. Thread-safe.
    [[nodiscard]] Result<StatementPtr> get_or_parse(std::string_view text);

    std::size_t size() const { return cache_.size(); }
    // False once a failure under the lock abandoned it; every call then parses afresh and stores nothing.
    bool usable() const { return cache_.usable(); }

  private:
    BoundedCache<std::string, StatementPtr, TextHash> cache_{kCapacity};
};

}  // namespace quillmere::cypher::parse_cache
