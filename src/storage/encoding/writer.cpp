// MessagePack items as the store writes them.
#include "storage/encoding/writer.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "types/error.h"

namespace quillmere::storage::encoding {
namespace {

// The widest length field written here has 4 bytes.
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

// `what` names the item and its unit, e.g. "a list of {} elements".
types::GraphError too_long(std::string_view what, std::size_t count) {
    return types::GraphError::serialization(
        "", fmt::format("{} exceeds the largest storable length, {}", fmt::format(fmt::runtime(what), count), kMaxLength));
}

}  // namespace

// Puts the marker, then the low `bytes` bytes of `v`, most significant first: 300 with 0xCD and 2
// becomes 0xCD 0x01 0x2C.
void Writer::put_marked(std::uint8_t marker, std::uint64_t v, int bytes) {
    put(marker);
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) put(static_cast<std::uint8_t>(v >> shift));
}

void Writer::write_uint(std::uint64_t v) {
    // Each value takes the shortest form that holds it, so 127 is one byte and 128 is 0xCC 0x80.
    // `decode_written_integer` accepts no other form.
    if (v <= 0x7F) {
        put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFF) {
        put_marked(0xCC, v, 1);
    } else if (v <= 0xFFFF) {
        put_marked(0xCD, v, 2);
    } else if (v <= 0xFFFFFFFF) {
        put_marked(0xCE, v, 4);
    } else {
        put_marked(0xCF, v, 8);
    }
}

void Writer::write_int(std::int64_t v) {
    // Non-negative values share the unsigned forms, which leaves 0xD0 to 0xD3 to negative ones:
    // 200 is 0xCC 0xC8, not a signed 16-bit item.
    if (v >= 0) {
        write_uint(static_cast<std::uint64_t>(v));
        return;
    }
    // Two's-complement bytes of the negative value, via the unsigned image (no signed shifts).
    const auto bits = static_cast<std::uint64_t>(v);
    if (v >= -32) {
        put(static_cast<std::uint8_t>(bits));
    } else if (v >= std::numeric_limits<std::int8_t>::min()) {
        put_marked(0xD0, bits, 1);
    } else if (v >= std::numeric_limits<std::int16_t>::min()) {
        put_marked(0xD1, bits, 2);
    } else if (v >= std::numeric_limits<std::int32_t>::min()) {
        put_marked(0xD2, bits, 4);
    } else {
        put_marked(0xD3, bits, 8);
    }
}

void Writer::write_f64(double d) {
    // The bit pattern is kept exactly, so negative zero survives, and 1.0 stays a nine-byte float
    // that cannot be mistaken for an integer.
    put_marked(0xCB, std::bit_cast<std::uint64_t>(d), 8);
}

Status Writer::write_str(std::string_view s) {
    // Lengths count bytes, not characters. A text that is too long fails before anything is put.
    const std::size_t n = s.size();
    if (n < 32) {
        put(static_cast<std::uint8_t>(0xA0 | n));
    } else if (n <= 0xFF) {
        put_marked(0xD9, n, 1);
    } else if (n <= 0xFFFF) {
        put_marked(0xDA, n, 2);
    } else if (n <= kMaxLength) {
        put_marked(0xDB, n, 4);
    } else {
        return too_long("a text of {} bytes", n);
    }
    put_text(s);
    return ok_status();
}

void Writer::write_variant_key(std::string_view name) {
    // 0x81 opens a one-entry map without calling `enter`, in step with `read_variant_tag`, which
    // charges no nesting for it either.
    put(0x81);
    // Variant names are short constants, always a fixstr.
    put(static_cast<std::uint8_t>(0xA0 | name.size()));
    put_text(name);
}

Status Writer::enter() {
    // The last unit is not spent: a budget of 3 allows two open containers and refuses the third.
    if (budget_ <= 1) return types::GraphError::serialization("", "depth limit exceeded");
    --budget_;
    return ok_status();
}

Status Writer::write_header(std::size_t count, std::uint8_t fix_base, std::size_t fix_limit, std::uint8_t marker16,
                            std::uint8_t marker32, std::string_view what) {
    // Both checks come before the first byte, so a refused container leaves no partial header
    // behind.
    if (count > kMaxLength) return too_long(what, count);
    QM_TRY(enter());
    if (count < fix_limit) {
        put(static_cast<std::uint8_t>(fix_base | count));
    } else if (count <= 0xFFFF) {
        put_marked(marker16, count, 2);
    } else {
        put_marked(marker32, count, 4);
    }
    return ok_status();
}

Status Writer::begin_array(std::size_t count) {
    // Counts below 16 fit in the marker's low four bits: 3 elements give 0x93.
    return write_header(count, 0x90, 16, 0xDC, 0xDD, "a list of {} elements");
}

Status Writer::begin_map(std::size_t count) {
    // The count is of entries, so two entries announce four items, each key followed by its value.
    return write_header(count, 0x80, 16, 0xDE, 0xDF, "a map of {} entries");
}

}  // namespace quillmere::storage::encoding
