// The payload of a long text value: bytes the value owns, or bytes it borrows from their owner (a host string
// a parameter came from), kept alive by a reference the payload holds. Values share one payload by a count
// (Box), so a borrowed text is never copied as it passes through a statement, and a writer reads it in place.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::types {

class SharedText {
  public:
    // Owns `text`.
    explicit SharedText(std::string text) : owned_(std::move(text)) {}
    // Borrows `bytes`, which must stay unchanged and alive as long as `keeper` (or a copy of it) is held; the
    // payload holds `keeper` for its own lifetime, and drops it on whatever thread releases the payload.
    SharedText(std::string_view bytes, std::shared_ptr<const void> keeper)
        : borrowed_(bytes), keeper_(std::move(keeper)) {}
    // The view `borrowed_` and the once flag cannot follow a copy; values share the payload instead.
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    // The text in place, without a copy; valid as long as the payload.
    std::string_view view() const { return is_borrowed() ? borrowed_ : std::string_view(owned_); }
    std::size_t size() const { return view().size(); }
    bool is_borrowed() const { return keeper_ != nullptr; }

    // The text as a std::string, for readers that need one: an owned text as it is; a borrowed one is copied
    // into the payload the first time any thread asks, and that copy is kept. Prefer view().
    const std::string& str() const {
        if (is_borrowed()) std::call_once(copied_, [this] { owned_.assign(borrowed_); });
        return owned_;
    }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }

  private:
    mutable std::string owned_;  // changed only once, by str() of a borrowed text, under copied_
    std::string_view borrowed_;
    std::shared_ptr<const void> keeper_;
    mutable std::once_flag copied_;
};

}  // namespace quillmere::types
