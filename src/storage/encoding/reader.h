// MessagePack reader for stored values: walks a byte span in place (nothing is copied until a value is
// built), keeps the nesting budget, and produces the store's failure texts. The entity, value and temporal
// readers are built on the item heads it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/encoding/writer.h"
#include "types/error.h"
#include "types/result.h"

namespace quillmere::storage::encoding {

// The families of MessagePack items. UInt holds the unsigned forms (positive fixint, uint 8..64) and SInt
// the signed forms (negative fixint, int 8..64), whatever the value: some readers tell them apart.
enum class Family : std::uint8_t { Nil, Bool, UInt, SInt, Float, Str, Bin, Array, Map, Ext };

// The head of one item: its marker and whatever follows the marker before any nested item.
struct Head {
    std::uint8_t marker = 0;
    Family family = Family::Nil;
    bool boolean = false;
    std::uint64_t uint = 0;     // UInt
    std::int64_t sint = 0;      // SInt
    double real = 0;            // Float (a float 32 widened exactly)
    std::uint32_t length = 0;   // Str, Bin: bytes; Array: elements; Map: entries; Ext: data bytes
    std::string_view bytes;     // Str, Bin: the bytes, a view into the reader's input
};

// The integer kinds that readers check a number against, named as in the failure texts.
enum class IntKind : std::uint8_t { U32, I32, I64 };
std::string_view name_of(IntKind kind);  // "u32", "i32", "i64"

// The failure texts of the reader, in one place.
namespace failure {
types::GraphError marker_eof();
types::GraphError data_eof();
types::GraphError bytes_eof();
types::GraphError depth_exceeded();
types::GraphError wrong_marker(std::uint8_t marker);
types::GraphError length_mismatch(std::uint64_t expected);
types::GraphError invalid_utf8(std::string_view bytes);
types::GraphError invalid_type(std::string_view found, std::string_view expected);
types::GraphError invalid_value(std::string_view found, std::string_view expected);
types::GraphError invalid_length(std::uint64_t length, std::string_view expected);
types::GraphError missing_field(std::string_view name);
types::GraphError duplicate_field(std::string_view name);
types::GraphError unknown_field(std::string_view name, std::string_view expected);
types::GraphError unknown_variant(std::string_view name);
}  // namespace failure

class Reader {
  public:
    // Reads `input` from its start with a full nesting budget. The input must outlive the reader and
    // every view it hands out.
    explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}
    // Reads `input`, an item that sits `levels_taken` (< kDepthBudget) levels deep in a larger input, with the
    // budget a reader of the whole would have left there: it accepts and refuses exactly what that reader does.
    Reader(std::span<const std::uint8_t> input, std::uint32_t levels_taken)
        : input_(input), budget_(kDepthBudget - levels_taken) {}

    // The first byte of the next item. Fails at the end of input.
    [[nodiscard]] Result<std::uint8_t> read_marker() {
        if (pos_ >= input_.size()) return failure::marker_eof();
        return input_[pos_++];
    }
    // The rest of the head of the item that starts with `marker`: numbers, lengths and the bytes of a
    // string or bin (as a view). The reserved byte 0xC1 fails here. The one-byte heads, most items of a
    // stored value, are read inline, so that a caller's head is built in place rather than copied.
    [[nodiscard]] Result<Head> complete_head(std::uint8_t marker) {
        Head head;
        head.marker = marker;
        if (marker <= 0x7F) {
            head.family = Family::UInt;
            head.uint = marker;
        } else if (marker <= 0x9F) {
            head.family = marker <= 0x8F ? Family::Map : Family::Array;
            head.length = marker & 0x0F;
        } else if (marker <= 0xBF) {
            head.family = Family::Str;
            head.length = marker & 0x1F;
            QM_ASSIGN_OR_RETURN(head.bytes, read_bytes(head.length));
        } else if (marker >= 0xE0) {
            head.family = Family::SInt;
            head.sint = static_cast<std::int8_t>(marker);
        } else {
            return complete_wide_head(marker);
        }
        return head;
    }
    [[nodiscard]] Result<Head> read_head() {
        QM_ASSIGN_OR_RETURN(const std::uint8_t marker, read_marker());
        return complete_head(marker);
    }

    // Nesting budget: every array, map and extension item read takes a level until it is finished.
    [[nodiscard]] Status enter() {
        if (budget_ <= 1) return failure::depth_exceeded();
        --budget_;
        return ok_status();
    }
    void leave() { ++budget_; }

    // Consumes the nested items of `head` (elements, entries, extension data); the head itself is read.
    // Nesting is tracked on the heap, so skipping takes a bounded amount of stack at any depth.
    [[nodiscard]] Status skip_rest(const Head& head);
    [[nodiscard]] Status skip_item();

    // A text: a string or a bin whose bytes are valid UTF-8. The view points into the input.
    [[nodiscard]] Result<std::string_view> text_of(const Head& head);
    [[nodiscard]] Result<std::string_view> read_text();

    // The failure for an item of the wrong kind where `expected` was due. Arrays, maps and extension
    // items take their level first, so a too-deep one reports the depth; a string that is not valid UTF-8
    // reports that instead.
    [[nodiscard]] types::GraphError invalid_type(const Head& head, std::string_view expected);

    // The number of an integer item that fits `kind`, judged by value whatever the item's
    // form: "invalid value: integer `{}`, expected {}" when it does not fit, the wrong-type failure for any
    // other item.
    [[nodiscard]] Result<std::int64_t> int_value(const Head& head, IntKind kind);
    // Likewise for an unsigned 64-bit number ("u64").
    [[nodiscard]] Result<std::uint64_t> u64_value(const Head& head);

    // Bytes not yet read: a bound on the number of items still to come, for sizing containers.
    std::size_t remaining() const { return input_.size() - pos_; }

  private:
    // The heads of markers 0xC0 to 0xDF, whose items carry a further header.
    [[nodiscard]] Result<Head> complete_wide_head(std::uint8_t marker);
    [[nodiscard]] Result<std::uint64_t> read_be(int bytes);
    [[nodiscard]] Result<std::string_view> read_bytes(std::uint32_t length) {
        if (input_.size() - pos_ < length) return failure::bytes_eof();
        std::string_view view(reinterpret_cast<const char*>(input_.data() + pos_), length);
        pos_ += length;
        return view;
    }

    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
    std::uint32_t budget_ = kDepthBudget;
};

// Descriptions of items in failure texts: "integer `5`", "floating point `1.5`", "string \"a\"", ...
std::string describe_uint(std::uint64_t v);
std::string describe_sint(std::int64_t v);
std::string describe_float(double d);
std::string describe_string(std::string_view text);
// The marker's name as in "wrong msgpack marker {}": "FixPos(5)", "Str8", "Reserved", ...
std::string marker_name(std::uint8_t marker);

}  // namespace quillmere::storage::encoding
