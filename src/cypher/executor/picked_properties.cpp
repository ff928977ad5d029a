// The tight walk over a node record as the store writes it: an array of the labels and a map of the properties,
// each value the one-entry map of its variant. It reads with the record reader's own heads, skips and checks in
// the order the general walk (walk_node_record) takes them, so wherever it finishes it has read what that walk
// reads; it only stops early where the general walk would take a path it does not (and report its own error).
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

bool is_flat(const enc::Head& head) {
    return head.family != enc::Family::Array && head.family != enc::Family::Map && head.family != enc::Family::Ext;
}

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

// Passes over one item as Reader::skip_item does; the variant map of a stored value, whose name and payload are
// most often flat, without setting up the general skip's work list.
bool skip(enc::Reader& reader) {
    Result<enc::Head> head = reader.read_head();
    if (!head.ok()) return false;
    if (is_flat(*head)) return true;
    if (head->family != enc::Family::Map || head->length != 1) return reader.skip_rest(*head).ok();
    if (!reader.enter().ok()) return false;
    for (int item = 0; item < 2; ++item) {
        Result<enc::Head> inner = reader.read_head();
        if (!inner.ok() || (!is_flat(*inner) && !reader.skip_rest(*inner).ok())) return false;
    }
    reader.leave();
    return true;
}

// The value at the reader into `picked`: a string's text in place when the value is the variant map of a string
// with a string payload (as read_value reads it: the map of one entry named "String", its text checked as
// UTF-8), else the value read_value makes.
bool read_picked(enc::Reader& reader, PickedProperty& picked) {
    const enc::Reader at_value = reader;
    Result<std::uint8_t> marker = reader.read_marker();
    if (marker.ok() && *marker == 0x81) {  // a map of one entry
        Result<enc::Head> name = reader.read_head();
        if (name.ok() && name->family == enc::Family::Str && name->bytes == "String") {
            Result<enc::Head> text = reader.read_head();
            if (text.ok() && text->family == enc::Family::Str) {
                if (!is_text(text->bytes)) return false;
                picked.text = text->bytes;
                picked.value = types::Value();
                return true;
            }
        }
    }
    reader = at_value;
    Result<types::Value> value = enc::read_value(reader);
    if (!value.ok()) return false;
    picked.text.reset();
    picked.value = std::move(value).value();
    return true;
}

}  // namespace

bool pick_properties(std::span<const std::uint8_t> record, std::span<const std::string_view> names,
                     std::span<PickedProperty> picked) {
    for (PickedProperty& each : picked) {
        each.text.reset();
        each.value = types::Value();
    }
    enc::Reader reader(record);
    // The record as an array of its two fields, which takes a nesting level as RecordCursor::open takes it.
    Result<enc::Head> shape = reader.read_head();
    if (!shape.ok() || shape->family != enc::Family::Array || shape->length != 2 || !reader.enter().ok()) return false;
    if (!skip(reader)) return false;  // the labels
    Result<enc::Head> map = reader.read_head();
    if (!map.ok() || map->family != enc::Family::Map || !reader.enter().ok()) return false;
    for (std::uint32_t entry = 0; entry < map->length; ++entry) {
        Result<enc::Head> key = reader.read_head();
        if (!key.ok() || key->family != enc::Family::Str) return false;
        std::size_t wanted = 0;
        while (wanted < names.size() && names[wanted] != key->bytes) ++wanted;
        if (wanted == names.size()) {
            if (!is_text(key->bytes) || !skip(reader)) return false;
            continue;
        }
        // A key equal to a wanted name is valid UTF-8 as the name is.
        if (!read_picked(reader, picked[wanted])) return false;
        for (std::size_t same = wanted + 1; same < names.size(); ++same) {
            if (names[same] == names[wanted]) picked[same] = picked[wanted];
        }
    }
    return true;
}

}  // namespace quillmere::cypher::executor
