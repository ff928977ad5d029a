// MessagePack writer for stored values: appends items to a byte buffer in the one layout the store uses
// (integers in their shortest item, non-negative ones always unsigned, every double as float 64, texts as
// string items, exact counts in every header). It also keeps the nesting budget that the reader enforces,
// so nothing is written that could not be read back. A counting writer appends nothing and only adds up the
// bytes it would have appended, so that a large row is measured, charged and given its room before it is built.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace quillmere::storage::encoding {

using Bytes = std::vector<std::uint8_t>;

// Arrays and maps a stored item may hold nested inside each other, the outermost included, is one less
// than this budget. The reader and the writer count alike: every array and map counts except the one-entry
// map that names a value's variant.
inline constexpr std::uint32_t kDepthBudget = 1024;

class Writer {
  public:
    // Appends to `out`, which must outlive the writer.
    explicit Writer(Bytes& out) : out_(&out) {}
    // A writer that appends nothing: counted() tells how many bytes the same calls would have appended, and
    // every failure is the one they would have met.
    static Writer counting() { return Writer(); }

    // The bytes a counting writer has counted so far (0 for one that appends).
    std::size_t counted() const { return counted_; }

    void write_bool(bool b) { put(b ? 0xC3 : 0xC2); }
    void write_uint(std::uint64_t v);
    // A non-negative value takes the unsigned items.
    void write_int(std::int64_t v);
    // Always float 64, bit pattern unchanged (NaN payloads, the sign of zero).
    void write_f64(double d);
    // Fails when the text is longer than a string header can express.
    [[nodiscard]] Status write_str(std::string_view s);
    // The one-entry map around a value's variant: 0x81 and the name. Does not count toward the budget.
    void write_variant_key(std::string_view name);

    // Container headers with the exact count of what follows. Each takes one level of the nesting budget
    // until the matching end_container(); they fail with "depth limit exceeded" when the reader would refuse
    // the level, and when the count cannot be expressed.
    [[nodiscard]] Status begin_array(std::size_t count);
    [[nodiscard]] Status begin_map(std::size_t count);
    void end_container() { ++budget_; }

  private:
    Writer() = default;

    void put(std::uint8_t byte) {
        if (out_ != nullptr) {
            out_->push_back(byte);
        } else {
            ++counted_;
        }
    }
    void put_text(std::string_view text) {
        if (out_ != nullptr) {
            out_->insert(out_->end(), text.begin(), text.end());
        } else {
            counted_ += text.size();
        }
    }
    [[nodiscard]] Status enter();
    [[nodiscard]] Status write_header(std::size_t count, std::uint8_t fix_base, std::size_t fix_limit,
                                      std::uint8_t marker16, std::uint8_t marker32, std::string_view what);
    // The marker byte, then the low `bytes` bytes of `v`, most significant first.
    void put_marked(std::uint8_t marker, std::uint64_t v, int bytes);

    Bytes* out_ = nullptr;  // null: counting
    std::size_t counted_ = 0;
    std::uint32_t budget_ = kDepthBudget;
};

// Gives `out` room for `more` bytes past its end, in one allocation: the room a row needs when `out` is new, at
// least twice its capacity when `out` holds rows already, so a buffer of many rows still grows by doubling. A
// large row measured first (the counting writer) is then built in place, never copied into a buffer of twice its
// size as it grows.
inline void make_room(Bytes& out, std::size_t more) {
    if (out.capacity() - out.size() >= more) return;
    out.reserve(std::max(out.size() + more, 2 * out.capacity()));
}

// Runs `write` (a callable taking Writer& and returning Status) on a fresh writer over `out`; on failure
// `out` is cut back to its size before the call, so nothing partial is left behind.
template <class Write>
[[nodiscard]] Status append_encoding(Bytes& out, Write write) {
    const std::size_t mark = out.size();
    Writer w(out);
    Status status = write(w);
    if (!status.ok()) out.resize(mark);
    return status;
}

}  // namespace quillmere::storage::encoding
