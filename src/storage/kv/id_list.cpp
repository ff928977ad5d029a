// Delta-varint id lists.
#include "storage/kv/id_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;  // the continuation bit of each of eight bytes
// A list of fewer bytes than this is left to the plain walk: no varint longer than kMostBytes, fewer varints
// than this, keeps the sum of the deltas under 2^64 (each is below 2^35).
constexpr std::size_t kMostBytes = 5;
constexpr std::size_t kMostListBytes = std::size_t{1} << 29;

std::uint64_t load_le64(const std::uint8_t* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof(word));
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The continuation bits of eight bytes gathered into one byte, the first byte's lowest: each top bit is moved
// to its place by one multiplication (no bit-gathering instruction is assumed), the eight products landing on
// distinct bits.
std::uint32_t continuation_bits(std::uint64_t word) {
    return static_cast<std::uint32_t>(((word & kTopBits) * 0x0002040810204081ULL) >> 56);
}

// How many of eight bytes end a varint: their clear top bits moved to the low bit of each byte, then summed into
// the top byte by one multiplication (no population-count instruction is assumed).
std::size_t ends_in_eight(std::uint64_t word) {
    return static_cast<std::size_t>((((~word & kTopBits) >> 7) * 0x0101010101010101ULL) >> 56);
}

// True when the continuation bits (one per byte, in order) hold kMostBytes set in a row.
bool has_long_run(std::uint32_t bits) {
    return (bits & (bits >> 1) & (bits >> 2) & (bits >> 3) & (bits >> 4)) != 0;
}

// The first varint of a list whose varints are at most kMostBytes long.
std::uint64_t leading_short_varint(const std::uint8_t* data) {
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < kMostBytes; ++byte) {
        value |= static_cast<std::uint64_t>(data[byte] & 0x7F) << (7 * byte);
        if ((data[byte] & 0x80) == 0) break;
    }
    return value;
}

// The summary read sixteen bytes at a time (eight without SSE2), where every varint is at most kMostBytes long:
// the ids are then the bytes without the continuation bit (each ends one), and since no delta sum passes 2^64
// the ids ascend and the least is the first. None where a longer varint (or fewer than eight bytes) leaves it to
// the plain walk.
std::optional<IdListSummary> summarize_short_varints(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    if (size < sizeof(std::uint64_t) || size >= kMostListBytes) return std::nullopt;
    const std::uint8_t* data = bytes.data();
    std::size_t ends = 0;
    // The continuation bits of the bytes read so far, the newest topmost: a run is tested with the bytes of the
    // step before it, so one that crosses from one step into the next is seen.
    std::uint32_t bits = 0;
    bool is_long = false;
    std::size_t at = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Sixteen bytes a step: their continuation bits by one mask, and the bytes that end a varint added up per
    // lane (a lane holds a count below 256) and gathered every kLaneSteps steps.
    constexpr std::size_t kStep = 16;
    constexpr std::size_t kLaneSteps = 255;
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    __m128i gathered = zero;
    while (at + kStep <= size) {
        __m128i lanes = zero;
        for (std::size_t step = 0; step < kLaneSteps && at + kStep <= size; ++step, at += kStep) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(chunk));
            bits = (bits >> kStep) | (mask << kStep);
            is_long |= has_long_run(bits);
            // An ending byte's clear top bit, moved to the bottom of its byte, adds one to the lane.
            lanes = _mm_add_epi8(lanes, _mm_srli_epi16(_mm_andnot_si128(chunk, top), 7));
        }
        gathered = _mm_add_epi64(gathered, _mm_sad_epu8(lanes, zero));
    }
    ends += static_cast<std::size_t>(_mm_cvtsi128_si64(gathered)) +
            static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(gathered, gathered)));
    if (at != 0 && at < size) {
        // The bytes left, fewer than a step, as the last of the sixteen that end the list.
        const std::size_t left = size - at;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - kStep));
        const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(chunk)) >> (kStep - left);
        bits = (bits >> left) | (mask << (2 * kStep - left));
        is_long |= has_long_run(bits);
        ends += left - static_cast<std::size_t>(std::popcount(mask));
        at = size;
    }
    // The last step's bits in the low half, the newest topmost, as the loops below keep them.
    bits >>= kStep;
#endif
    for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
        const std::uint64_t word = load_le64(data + at);
        bits = (bits >> 8) | (continuation_bits(word) << 8);
        is_long |= has_long_run(bits);
        ends += ends_in_eight(word);
    }
    for (; at < size; ++at) {
        const bool continues = (data[at] & 0x80) != 0;
        bits = (bits >> 1) | (static_cast<std::uint32_t>(continues) << 15);
        is_long |= has_long_run(bits);
        ends += continues ? 0 : 1;
    }
    if (is_long) return std::nullopt;
    IdListSummary summary;
    summary.count = ends;
    if (ends != 0) summary.least = leading_short_varint(data);
    return summary;
}

}  // namespace

IdListSummary summarize_id_list(std::span<const std::uint8_t> bytes) {
    if (const std::optional<IdListSummary> fast = summarize_short_varints(bytes)) return *fast;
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
