// The LRU cache of compiled `=~` patterns that one statement keeps.
#include "cypher/eval/regex_cache.h"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "cypher/eval/messages.h"

namespace quillmere::cypher::eval::regex_cache {
namespace {

Result<std::unique_ptr<re2::RE2>> compile_anchored(std::string_view pattern) {
    std::string anchored;
    anchored.reserve(pattern.size() + 6);
    anchored += "^(?:";
    anchored += pattern;
    anchored += ")$";
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(anchored.data(), anchored.size()), options);
    if (compiled->ok()) return compiled;
    // The engine quotes the offending text, which can reach into our anchors ("missing ): ^(?:()$"). Then the reason
    // is taken from the pattern as written, when that fails too, so the message speaks only of the user's text.
    std::string_view quoted(compiled->error_arg());
    bool quotes_anchors = quoted.starts_with("^(?:") || quoted.ends_with(")$");
    if (quotes_anchors) {
        re2::RE2 bare(re2::StringPiece(pattern.data(), pattern.size()), options);
        if (!bare.ok()) return messages::invalid_regex_pattern(pattern, bare.error());
    }
    return messages::invalid_regex_pattern(pattern, compiled->error());
}

}  // namespace

RegexCache::RegexCache() noexcept = default;
RegexCache::RegexCache(RegexCache&&) noexcept = default;
RegexCache& RegexCache::operator=(RegexCache&&) noexcept = default;
RegexCache::~RegexCache() = default;

Result<const re2::RE2*> RegexCache::get_or_compile(std::string_view pattern) {
    auto hit = std::find_if(entries_.begin(), entries_.end(),
                            [pattern](const Entry& entry) { return entry.pattern == pattern; });
    if (hit != entries_.end()) {
        std::rotate(hit, hit + 1, entries_.end());
        return entries_.back().compiled.get();
    }
    ++compile_count_;
    QM_ASSIGN_OR_RETURN(std::unique_ptr<re2::RE2> compiled, compile_anchored(pattern));
    // Room is made at the first compilation, not at construction: most statements never match a pattern.
    if (entries_.capacity() == 0) entries_.reserve(capacity_);
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::string(pattern), std::move(compiled)});
    return entries_.back().compiled.get();
}

Result<bool> full_match(RegexCache* cache, std::string_view pattern, std::string_view text) {
    std::optional<RegexCache> own;
    if (cache == nullptr) cache = &own.emplace();
    QM_ASSIGN_OR_RETURN(const re2::RE2* compiled, cache->get_or_compile(pattern));
    // FullMatch rather than a search: a pattern that closes the wrapping group itself ("a)|(?:b") would otherwise
    // leave one alternative anchored at one end only.
    return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *compiled);
}

}  // namespace quillmere::cypher::eval::regex_cache
