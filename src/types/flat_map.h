// A map from text keys to values held as one vector sorted by key: the shape of the property maps of values
// (types::PropertyMap) and of pattern properties in the syntax tree, and of any later map that wants the same
// key order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::types {

// Keys are unique and ordered by their bytes (unsigned, lexicographic), so iteration, and everything built on
// it, never depends on the order the entries came in. Lookup scans a short map, comparing lengths first (which
// spares most comparisons of text), and searches a longer one; inserting or erasing shifts the entries behind
// the key. Member bodies are instantiated only where they are used, so a map may be declared
// while `V` is still incomplete (a value holding a map of values); its bodies need `V` complete.
template <class V>
class FlatMap {
  public:
    using Entry = std::pair<std::string, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    FlatMap() = default;
    // Entries in any order; for a repeated key the last entry wins.
    explicit FlatMap(std::vector<Entry> entries) : entries_(std::move(entries)) { normalise(entries_); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // nullptr when the key is absent. The value may be changed in place; pointers stay valid until the map is
    // next changed.
    const V* find(std::string_view key) const { return find_in(*this, key); }
    V* find(std::string_view key) { return find_in(*this, key); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Inserts or replaces; returns true when the key was new.
    bool insert_or_assign(std::string key, V value) {
        const auto at = lower_bound(entries_, key);
        if (at != entries_.end() && at->first == key) {
            at->second = std::move(value);
            return false;
        }
        entries_.emplace(at, std::move(key), std::move(value));
        return true;
    }
    // Returns true when the key was present.
    bool erase(std::string_view key) {
        const auto at = lower_bound(entries_, key);
        if (at == entries_.end() || at->first != key) return false;
        entries_.erase(at);
        return true;
    }
    void clear() { entries_.clear(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

  protected:
    // For a derived map's own views of the entries: values may change, keys and their order must not.
    std::vector<Entry>& mutable_entries() { return entries_; }

  private:
    template <class Entries>
    static auto lower_bound(Entries& entries, std::string_view key) {
        const auto key_before = [](const Entry& entry, std::string_view k) {
            return std::string_view(entry.first) < k;
        };
        return std::lower_bound(entries.begin(), entries.end(), key, key_before);
    }

    // The most entries a lookup scans rather than searches.
    static constexpr std::size_t kScannedAtMost = 16;

    template <class Self>
    static auto* find_in(Self& self, std::string_view key) {
        using Found = decltype(&self.entries_.front().second);
        if (self.entries_.size() <= kScannedAtMost) {
            for (auto& [name, value] : self.entries_) {
                if (name.size() == key.size() && std::string_view(name) == key) return Found(&value);
            }
            return Found(nullptr);
        }
        const auto at = lower_bound(self.entries_, key);
        return at != self.entries_.end() && at->first == key ? &at->second : nullptr;
    }

    // Sorts by key and keeps the last entry of each key. Entries already in strictly ascending key order (what
    // a store writes back) are left as they are.
    static void normalise(std::vector<Entry>& entries) {
        const auto key_before = [](const Entry& a, const Entry& b) {
            return std::string_view(a.first) < std::string_view(b.first);
        };
        const auto not_ascending = [&](const Entry& a, const Entry& b) { return !key_before(a, b); };
        if (std::adjacent_find(entries.begin(), entries.end(), not_ascending) == entries.end()) return;
        std::stable_sort(entries.begin(), entries.end(), key_before);
        auto out = entries.begin();
        for (auto run = entries.begin(); run != entries.end();) {
            auto last = run;
            while (std::next(last) != entries.end() && std::next(last)->first == run->first) ++last;
            if (out != last) *out = std::move(*last);
            ++out;
            run = std::next(last);
        }
        entries.erase(out, entries.end());
    }

    std::vector<Entry> entries_;
};

}  // namespace quillmere::types
