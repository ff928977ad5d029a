// The tight walk over a node record as the store writes it: an array of the labels and a map of the properties,
// each value the one-entry map of its variant. Flat items are passed over by their encoded lengths; anything
// nested, and any value other than a string, goes to the record reader with the nesting budget the general walk
// (walk_node_record) has at that point, so wherever the tight walk finishes it has read what that walk reads. It
// gives up wherever the general walk would take a path it does not, or fail.
#include "cypher/executor/picked_properties.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "types/utf8.h"

namespace quillmere::cypher::executor {

namespace {

namespace enc = storage::encoding;

// Whether `bytes` is valid UTF-8, as Reader::text_of judges it: ASCII, most keys and texts, is tested a word at a time.
bool is_text(std::string_view bytes) {
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof(word));
        high |= word;
    }
    for (; at < bytes.size(); ++at) high |= static_cast<unsigned char>(bytes[at]);
    return (high & 0x8080808080808080ULL) == 0 || !types::validate_utf8(bytes);
}

// The record's bytes from a position on. Every read checks that its bytes are there; a failed one (false) ends
// the tight walk.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool byte(std::uint8_t& out) {
        if (at_ == end_) return false;
        out = *at_++;
        return true;
    }
    bool skip(std::uint64_t count) {
        if (static_cast<std::uint64_t>(end_ - at_) < count) return false;
        at_ += count;
        return true;
    }
    bool take(std::uint64_t count, std::string_view& out) {
        const std::uint8_t* from = at_;
        if (!skip(count)) return false;
        out = std::string_view(reinterpret_cast<const char*>(from), count);
        return true;
    }
    // A big-endian number of `width` bytes.
    bool number(int width, std::uint64_t& out) {
        if (end_ - at_ < width) return false;
        out = 0;
        for (int at = 0; at < width; ++at) out = (out << 8) | *at_++;
        return true;
    }

    const std::uint8_t* position() const { return at_; }
    void set_position(const std::uint8_t* at) { at_ = at; }
    std::span<const std::uint8_t> rest() const { return {at_, end_}; }
    // Moves past what a reader of rest() consumed.
    void consumed(const enc::Reader& reader) { at_ = end_ - reader.remaining(); }

  private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// A string item's bytes (not yet checked as UTF-8).
bool read_string(Cursor& cursor, std::string_view& out) {
    std::uint8_t marker = 0;
    if (!cursor.byte(marker)) return false;
    std::uint64_t length = marker & 0x1F;
    if (marker < 0xA0 || marker > 0xBF) {
        if (marker < 0xD9 || marker > 0xDB) return false;
        if (!cursor.number(1 << (marker - 0xD9), length)) return false;
    }
    return cursor.take(length, out);
}

// An integer item that a 64-bit signed integer holds (storage::encoding::decode_integer_item), the cursor moved
// past it; false, the cursor where it was, for anything else, which the reader then reads.
bool read_integer(Cursor& cursor, std::int64_t& out) {
    const std::optional<enc::IntegerItem> item = enc::decode_integer_item(cursor.rest());
    if (!item) return false;
    out = item->value;
    cursor.set_position(cursor.position() + item->size);
    return true;
}

enum class Skipped : std::uint8_t { Flat, Nested, Broken };

// Passes over the rest of the item that starts with `marker` when it nests nothing (a scalar, a string, a bin),
// as Reader::complete_head reads it; a container or an extension is left for the reader (Nested).
Skipped skip_flat(Cursor& cursor, std::uint8_t marker) {
    if (marker <= 0x7F || marker >= 0xE0) return Skipped::Flat;
    if (marker >= 0xA0 && marker <= 0xBF) return cursor.skip(marker & 0x1F) ? Skipped::Flat : Skipped::Broken;
    if (marker < 0xC0) return Skipped::Nested;
    std::uint64_t length = 0;
    switch (marker) {
        case 0xC0: case 0xC2: case 0xC3: return Skipped::Flat;
        case 0xC1: return Skipped::Broken;
        case 0xC4: case 0xC5: case 0xC6:  // bin 8, 16, 32
            if (!cursor.number(1 << (marker - 0xC4), length)) return Skipped::Broken;
            return cursor.skip(length) ? Skipped::Flat : Skipped::Broken;
        case 0xD9: case 0xDA: case 0xDB:  // str 8, 16, 32
            if (!cursor.number(1 << (marker - 0xD9), length)) return Skipped::Broken;
            return cursor.skip(length) ? Skipped::Flat : Skipped::Broken;
        case 0xCA: return cursor.skip(4) ? Skipped::Flat : Skipped::Broken;
        case 0xCB: return cursor.skip(8) ? Skipped::Flat : Skipped::Broken;
        case 0xCC: case 0xCD: case 0xCE: case 0xCF:  // uint 8..64
            return cursor.skip(std::uint64_t{1} << (marker - 0xCC)) ? Skipped::Flat : Skipped::Broken;
        case 0xD0: case 0xD1: case 0xD2: case 0xD3:  // int 8..64
            return cursor.skip(std::uint64_t{1} << (marker - 0xD0)) ? Skipped::Flat : Skipped::Broken;
        default: return Skipped::Nested;
    }
}

// Passes over one item `levels_taken` levels deep (one or two: too few for one level more to run out of the
// budget), as Reader::skip_item does: a small array or map of flat items (a label list, the variant map of a
// stored value) by their encoded lengths; anything nested deeper by the reader.
bool skip_item(Cursor& cursor, std::uint32_t levels_taken) {
    const std::uint8_t* start = cursor.position();
    std::uint8_t marker = 0;
    if (!cursor.byte(marker)) return false;
    Skipped skipped = skip_flat(cursor, marker);
    if (marker >= 0x80 && marker <= 0x9F) {  // a fixmap (a key and a value per entry) or a fixarray
        const unsigned items = marker <= 0x8F ? 2U * (marker & 0x0F) : marker & 0x0F;
        skipped = Skipped::Flat;
        for (unsigned item = 0; item < items && skipped == Skipped::Flat; ++item) {
            skipped = cursor.byte(marker) ? skip_flat(cursor, marker) : Skipped::Broken;
        }
    }
    if (skipped != Skipped::Nested) return skipped == Skipped::Flat;
    cursor.set_position(start);
    enc::Reader reader(cursor.rest(), levels_taken);
    if (!reader.skip_item().ok()) return false;
    cursor.consumed(reader);
    return true;
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        if (a[at] != b[at]) return false;
    }
    return true;
}

// The levels a property value sits under: the record and its property map.
constexpr std::uint32_t kValueLevels = 2;

// The property value at the cursor into `picked`: a string's text in place when it is the variant map of a string
// with a string payload (as read_value reads it: one entry named "String", the text checked as UTF-8), an integer
// read in place when it is that of an integer ("I64") with an integer payload in range, else the value read_value
// makes.
bool read_picked(Cursor& cursor, PickedProperty& picked) {
    const std::uint8_t* start = cursor.position();
    std::uint8_t marker = 0;
    std::string_view name;
    std::string_view text;
    if (cursor.byte(marker) && marker == 0x81 && read_string(cursor, name)) {
        if (same_bytes(name, "String") && read_string(cursor, text)) {
            if (!is_text(text)) return false;
            picked.text = text;
            picked.value = types::Value();
            return true;
        }
        std::int64_t integer = 0;
        if (same_bytes(name, "I64") && read_integer(cursor, integer)) {
            picked.text.reset();
            picked.value = types::Value(integer);
            return true;
        }
    }
    cursor.set_position(start);
    enc::Reader reader(cursor.rest(), kValueLevels);
    Result<types::Value> value = enc::read_value(reader);
    if (!value.ok()) return false;
    cursor.consumed(reader);
    picked.text.reset();
    picked.value = std::move(value).value();
    return true;
}

}  // namespace

std::optional<bool> has_label_in_place(std::span<const std::uint8_t> record, std::string_view label) {
    Cursor cursor(record);
    std::uint8_t marker = 0;
    if (!cursor.byte(marker) || marker != 0x92) return std::nullopt;
    const std::uint8_t* field = cursor.position();
    if (!cursor.byte(marker)) return std::nullopt;
    std::size_t count = 1;  // a label field of one string
    if (marker >= 0x90 && marker <= 0x9F) {
        count = marker & 0x0F;
    } else {
        cursor.set_position(field);
    }
    bool is_found = false;
    for (std::size_t at = 0; at < count; ++at) {
        std::string_view text;
        if (!read_string(cursor, text) || !is_text(text)) return std::nullopt;
        is_found = is_found || same_bytes(text, label);
    }
    return is_found;
}

bool pick_properties(std::span<const std::uint8_t> record, std::span<const std::string_view> names,
                     std::span<PickedProperty> picked) {
    for (PickedProperty& each : picked) {
        each.text.reset();
        each.value = types::Value();
    }
    Cursor cursor(record);
    // The record as an array of its two fields: the labels, then the property map.
    std::uint8_t marker = 0;
    if (!cursor.byte(marker) || marker != 0x92 || !skip_item(cursor, 1) || !cursor.byte(marker)) return false;
    std::uint64_t entries = marker & 0x0F;
    if (marker < 0x80 || marker > 0x8F) {
        if (marker != 0xDE && marker != 0xDF) return false;
        if (!cursor.number(marker == 0xDE ? 2 : 4, entries)) return false;
    }
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        std::string_view key;
        if (!read_string(cursor, key)) return false;
        std::size_t wanted = 0;
        while (wanted < names.size() && !same_bytes(names[wanted], key)) ++wanted;
        if (wanted == names.size()) {
            if (!is_text(key) || !skip_item(cursor, kValueLevels)) return false;
            continue;
        }
        // A key equal to a wanted name is valid UTF-8 as the name is.
        if (!read_picked(cursor, picked[wanted])) return false;
        for (std::size_t same = wanted + 1; same < names.size(); ++same) {
            if (same_bytes(names[same], names[wanted])) picked[same] = picked[wanted];
        }
    }
    return true;
}

}  // namespace quillmere::cypher::executor
