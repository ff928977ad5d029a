// The per-handle cache of parsed statements by query text (or by the text with its lifted literals replaced,
// literal_params.h): 128 entries, first in first out, one lock. A miss parses outside the lock; parse errors are
// returned and never stored. Beside it, which literal tokens each shape of text lifts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/bounded_cache.h"
#include "types/result.h"

namespace quillmere::cypher::parse_cache {

// A cached statement. Shared and immutable: whoever needs to change one clones it.
using StatementPtr = std::shared_ptr<const ast::Statement>;

// A parsed statement with the names of the parameters it reads (parser::resolve::parameter_names), so that a
// statement run again is checked against its parameters without a walk of its tree.
struct Parsed {
    ast::Statement statement;
    std::vector<std::string> parameters;
};
using ParsedPtr = std::shared_ptr<const Parsed>;

// For each literal token of a shape of text (literal_params::scan), in text order, how it is taken: kept in the
// text, or lifted into a hidden parameter (with the minus sign written before it, or without).
enum class TokenRole : std::uint8_t { Kept, Lifted, LiftedNegated };
using LiftRoles = std::shared_ptr<const std::vector<TokenRole>>;

// `text` parsed, with its parameter names: what the cache keeps, and what a handle without one uses.
[[nodiscard]] Result<ParsedPtr> parse(std::string_view text);
// The statement of `parsed`, sharing its ownership.
inline StatementPtr statement_of(const ParsedPtr& parsed) { return StatementPtr(parsed, &parsed->statement); }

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
    [[nodiscard]] Result<ParsedPtr> get_or_parse(std::string_view text);
    // The statement cached under `key`, or on a miss the one `make` returns, stored under `key` by the rules of
    // get_or_parse. For keys that are not a query text: the text with its lifted literals replaced.
    [[nodiscard]] Result<ParsedPtr> get_or_make(std::string_view key, const std::function<Result<ParsedPtr>()>& make);

    // The statement cached under `key`, or none. Thread-safe.
    [[nodiscard]] std::optional<ParsedPtr> find(std::string_view key) const { return cache_.get(key); }

    // The token roles remembered for a shape of text, or none. Thread-safe.
    [[nodiscard]] std::optional<LiftRoles> find_roles(std::string_view shape) const { return roles_.get(shape); }
    // Remembers `roles` for `shape` unless roles are held for it already (the oldest shape leaving when full).
    void remember_roles(std::string_view shape, LiftRoles roles) {
        (void)roles_.get_or_make(shape, [&roles]() -> Result<LiftRoles> { return std::move(roles); });
    }

    std::size_t size() const { return cache_.size(); }
    // False once a failure under the lock abandoned it; every call then parses afresh and stores nothing.
    bool usable() const { return cache_.usable(); }

  private:
    BoundedCache<std::string, ParsedPtr, TextHash> cache_{kCapacity};
    BoundedCache<std::string, LiftRoles, TextHash> roles_{kCapacity};
};

}  // namespace quillmere::cypher::parse_cache
