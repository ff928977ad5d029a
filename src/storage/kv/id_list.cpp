// Delta-varint id lists.
#include "storage/kv/id_list.h"

#include <algorithm>

namespace quillmere::storage::encoding {

std::vector<std::uint8_t> encode_id_list(std::span<const std::uint64_t> ids) {
    std::vector<std::uint8_t> out;
    out.reserve(ids.size() * 2);
    std::uint64_t previous = 0;
    for (const std::uint64_t id : ids) {
        std::uint64_t delta = id - previous;  // unsigned: wraps modulo 2^64 by definition
        previous = id;
        do {
            std::uint8_t byte = static_cast<std::uint8_t>(delta & 0x7F);
            delta >>= 7;
            if (delta != 0) byte |= 0x80;
            out.push_back(byte);
        } while (delta != 0);
    }
    return out;
}

namespace {

// Calls `take(delta)` for each complete varint of an id list, stopping where decode_id_list's rules end it.
template <class Take>
void walk_id_list(std::span<const std::uint8_t> bytes, Take&& take) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::uint64_t delta = 0;
        unsigned shift = 0;
        bool complete = false;
        while (pos < bytes.size()) {
            const std::uint8_t byte = bytes[pos++];
            const std::uint64_t group = byte & 0x7F;
            // A tenth byte may carry only the 64th bit; more is a damaged list, never a shift past 63 bits.
            if (shift == 63 && group > 1) return;
            delta |= group << shift;
            if ((byte & 0x80) == 0) {
                complete = true;
                break;
            }
            shift += 7;
            if (shift > 63) return;
        }
        if (!complete) return;
        take(delta);
    }
}

}  // namespace

std::vector<std::uint64_t> decode_id_list(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint64_t> ids;
    decode_id_list(bytes, ids);
    return ids;
}

void decode_id_list(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& out) {
    out.clear();
    std::uint64_t sum = 0;
    walk_id_list(bytes, [&](std::uint64_t delta) {
        sum += delta;
        out.push_back(sum);
    });
}

std::size_t count_id_list(std::span<const std::uint8_t> bytes) {
    std::size_t count = 0;
    walk_id_list(bytes, [&](std::uint64_t) { ++count; });
    return count;
}

IdListSummary summarize_id_list(std::span<const std::uint8_t> bytes) {
    IdListSummary summary;
    std::uint64_t sum = 0;
    walk_id_list(bytes, [&](std::uint64_t delta) {
        sum += delta;
        if (summary.count == 0 || sum < summary.least) summary.least = sum;
        ++summary.count;
    });
    return summary;
}

bool remove_from_sorted(std::vector<std::uint64_t>& ids, std::uint64_t id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return false;
    ids.erase(it);
    return true;
}

}  // namespace quillmere::storage::encoding
