// The compiled-pattern cache behind `=~`: the most recently used patterns of one query, compiled once each. The
// statement's execution context owns it and lends it to the evaluator through eval::EvalContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace re2 {
class RE2;
}

namespace quillmere::cypher::eval::regex_cache {

// Least recently used patterns first. Each pattern is compiled anchored at both ends, as "^(?:p)$", so a match is
// always a whole-string match. One cache belongs to one query and is used by one thread at a time.
class RegexCache {
  public:
    static constexpr std::size_t kDefaultCapacity = 32;

    // An empty cache of capacity 32. It allocates nothing until its first compilation, so a statement that
    // matches no pattern pays nothing for it.
    RegexCache() noexcept;
    RegexCache(RegexCache&&) noexcept;
    RegexCache& operator=(RegexCache&&) noexcept;
    ~RegexCache();
    // Copying would duplicate compiled programs behind pointers handed out; a cache is moved or not at all.
    RegexCache(const RegexCache&) = delete;
    RegexCache& operator=(const RegexCache&) = delete;

    // The compiled form of `pattern` (the text as the query gave it, matched byte for byte). A hit moves the entry
    // to the most recently used end; a miss compiles, evicts the least recently used entry when the cache is full,
    // and appends. The pointer stays valid until the next call on this cache. A pattern that does not compile fails
    // with SemanticError/InvalidArgumentValue "invalid regex pattern `{pattern}`: {engine's reason}" and leaves
    // the cache unchanged, so it fails again next time.
    [[nodiscard]] Result<const re2::RE2*> get_or_compile(std::string_view pattern);

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    // How many compilations this cache has run, failed ones included: what a hit spares.
    std::uint64_t compile_count() const { return compile_count_; }

  private:
    struct Entry {
        std::string pattern;
        std::unique_ptr<re2::RE2> compiled;
    };
    std::vector<Entry> entries_;
    std::size_t capacity_ = kDefaultCapacity;
    std::uint64_t compile_count_ = 0;
};

// Whether the whole of `text` matches `pattern`, compiled through `cache` (borrowed), or through a cache of its
// own for this one match when `cache` is null. Fails only as get_or_compile does.
[[nodiscard]] Result<bool> full_match(RegexCache* cache, std::string_view pattern, std::string_view text);

}  // namespace quillmere::cypher::eval::regex_cache
