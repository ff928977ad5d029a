// Property maps, and copy, equality and debug text of path patterns.
#include "cypher/ast/pattern.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/generic_ops.h"

namespace quillmere::cypher::ast {

namespace {

bool key_less(const PropertyMap::Entry& entry, std::string_view key) { return std::string_view(entry.first) < key; }

}  // namespace

PropertyMap::PropertyMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Keep the last entry of every run of equal keys: the later value replaces the earlier.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (kept > 0 && entries_[kept - 1].first == entries_[i].first) {
            entries_[kept - 1].second = std::move(entries_[i].second);
        } else {
            if (kept != i) entries_[kept] = std::move(entries_[i]);
            ++kept;
        }
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
}

const Expr* PropertyMap::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Expr* PropertyMap::find(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

bool PropertyMap::insert_or_assign(std::string key, Expr value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), key_less);
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
        return false;
    }
    entries_.emplace(it, std::move(key), std::move(value));
    return true;
}

PropertyMap PropertyMap::clone() const { return detail::deep_copy(*this); }
bool operator==(const PropertyMap& a, const PropertyMap& b) { return detail::deep_equal(a, b); }

NodePattern NodePattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const NodePattern& a, const NodePattern& b) { return detail::deep_equal(a, b); }

RelPattern RelPattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const RelPattern& a, const RelPattern& b) { return detail::deep_equal(a, b); }

PatternElement PatternElement::clone() const { return detail::deep_copy(*this); }
bool operator==(const PatternElement& a, const PatternElement& b) { return detail::deep_equal(a, b); }

Pattern Pattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const Pattern& a, const Pattern& b) { return detail::deep_equal(a, b); }

template void append_debug(const PropertyMap&, std::string&);
template void append_debug(const NodePattern&, std::string&);
template void append_debug(const RelPattern&, std::string&);
template void append_debug(const PatternElement&, std::string&);
template void append_debug(const Pattern&, std::string&);
template void append_debug(const RelDirection&, std::string&);
template void append_debug(const ShortestPathMode&, std::string&);

}  // namespace quillmere::cypher::ast
