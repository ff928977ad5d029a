// KeyBuffer: the text of a row key ("v.name", "v.__deleted") built on the stack, for lookups by
// std::string_view. One buffer serves a run of lookups of one variable; keys that outgrow the inline buffer
// spill to the heap, which ordinary names never do.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quillmere::cypher::record {

class KeyBuffer {
  public:
    KeyBuffer() = default;
    KeyBuffer(std::string_view variable, std::string_view key) { set(variable, key); }

    KeyBuffer(const KeyBuffer&) = delete;  // views handed out point into this object
    KeyBuffer& operator=(const KeyBuffer&) = delete;

    // Builds `variable` + "." + `key` and returns it; the view lasts until the next set or the buffer's end.
    std::string_view set(std::string_view variable, std::string_view key) {
        const std::size_t length = variable.size() + 1 + key.size();
        char* out = inline_;
        if (length > sizeof(inline_)) {
            spill_.resize(length);
            out = spill_.data();
        }
        if (!variable.empty()) std::memcpy(out, variable.data(), variable.size());
        out[variable.size()] = '.';
        if (!key.empty()) std::memcpy(out + variable.size() + 1, key.data(), key.size());
        view_ = std::string_view(out, length);
        return view_;
    }

    std::string_view view() const { return view_; }

  private:
    char inline_[96];
    std::string spill_;
    std::string_view view_;
};

}  // namespace quillmere::cypher::record
