// TZif layout: a 44-byte header ("TZif", version, 15 reserved bytes, six 32-bit big-endian counts), a data
// block, and for version 2 or later a second header and block with 64-bit times, then "\n<POSIX TZ>\n".
#include "temporal/tzif.h"

#include <algorithm>
#include <utility>

namespace quillmere::temporal {

namespace {

constexpr std::size_t kHeaderSize = 44;
// Offsets of more than a day and a few hours either way never occur in tzdata; larger ones are refused so
// that local-time resolution can bound its search.
constexpr std::int32_t kMaxOffset = 26 * 3600;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::int64_t be64(const unsigned char* p) {
    return static_cast<std::int64_t>((std::uint64_t(be32(p)) << 32) | be32(p + 4));
}

struct Counts {
    std::uint64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

std::optional<Counts> read_header(std::string_view data) {
    if (data.size() < kHeaderSize || data.substr(0, 4) != "TZif") return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return Counts{be32(p + 20), be32(p + 24), be32(p + 28), be32(p + 32), be32(p + 36), be32(p + 40)};
}

bool offset_fits(std::int64_t offset) { return offset >= -kMaxOffset && offset <= kMaxOffset; }

// The UTC offsets of the local time types (six bytes each), or none when one is out of range.
std::optional<std::vector<std::int32_t>> read_type_offsets(const unsigned char* types, std::size_t count) {
    std::vector<std::int32_t> offsets(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto utoff = static_cast<std::int32_t>(be32(types + i * 6));
        if (!offset_fits(utoff)) return std::nullopt;
        offsets[i] = utoff;
    }
    return offsets;
}

bool offsets_fit(const PosixTz& rule) {
    return offset_fits(rule.std_offset) && (!rule.has_dst || offset_fits(rule.dst_offset));
}

struct Transitions {
    std::vector<std::int64_t> at;            // ascending UTC instants
    std::vector<std::int32_t> offset_after;  // the offset each brings in
};

// The `count` transitions from their 64-bit times and their type indices; none when the times do not strictly
// ascend or an index names no type.
std::optional<Transitions> read_transitions(const unsigned char* times, const unsigned char* indices,
                                            std::size_t count, const std::vector<std::int32_t>& type_offsets) {
    Transitions read;
    read.at.reserve(count);
    read.offset_after.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t at = be64(times + i * 8);
        if (indices[i] >= type_offsets.size()) return std::nullopt;
        if (!read.at.empty() && at <= read.at.back()) return std::nullopt;
        read.at.push_back(at);
        read.offset_after.push_back(type_offsets[indices[i]]);
    }
    return read;
}

// The footer's rule (possibly empty) from the footer: "\n", the rule, "\n".
std::optional<std::string_view> footer_rule(std::string_view footer) {
    if (footer.size() < 2 || footer.front() != '\n') return std::nullopt;
    const std::size_t close = footer.find('\n', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return footer.substr(1, close - 1);
}

}  // namespace

std::optional<Zone> Zone::from_tzif_64bit_part(std::string_view data) {
    std::optional<Counts> c = read_header(data);
    // Leap-second records would make the transition times count leap seconds; such data is not read.
    if (!c || data[4] < '2' || c->typecnt == 0 || c->leapcnt != 0) return std::nullopt;
    const std::uint64_t block =
        c->timecnt * 9 + c->typecnt * 6 + c->charcnt + c->leapcnt * 12 + c->isstdcnt + c->isutcnt;
    if (block > data.size() - kHeaderSize) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + kHeaderSize;
    const unsigned char* indices = p + c->timecnt * 8;
    const unsigned char* types = indices + c->timecnt;

    const std::optional<std::vector<std::int32_t>> type_offsets = read_type_offsets(types, c->typecnt);
    if (!type_offsets) return std::nullopt;

    std::optional<Transitions> transitions = read_transitions(p, indices, c->timecnt, *type_offsets);
    if (!transitions) return std::nullopt;

    Zone zone;
    zone.initial_offset_ = (*type_offsets)[0];
    zone.transitions_ = std::move(transitions->at);
    zone.offset_after_ = std::move(transitions->offset_after);

    const std::optional<std::string_view> rule = footer_rule(data.substr(kHeaderSize + block));
    if (!rule) return std::nullopt;
    if (!rule->empty()) {
        zone.footer_ = parse_posix_tz(*rule);
        if (!zone.footer_) return std::nullopt;
        if (!offsets_fit(*zone.footer_)) return std::nullopt;
    }
    return zone;
}

std::int32_t Zone::offset_at_utc(std::int64_t utc_seconds) const {
    if (transitions_.empty() || utc_seconds < transitions_.front()) {
        return transitions_.empty() && footer_ ? footer_->offset_at(utc_seconds) : initial_offset_;
    }
    if (utc_seconds >= transitions_.back() && footer_) return footer_->offset_at(utc_seconds);
    const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc_seconds);
    return offset_after_[static_cast<std::size_t>(it - transitions_.begin()) - 1];
}

LocalOffsets Zone::offsets_at_local(std::int64_t local_seconds) const {
    // A valid offset o puts the instant at local - o, within kMaxOffset of the reading. Every offset in force
    // somewhere in that window is a candidate; a candidate holds when it is the zone's offset at its instant.
    const std::int64_t from = local_seconds - kMaxOffset;
    const std::int64_t to = local_seconds + kMaxOffset;
    std::vector<std::int32_t> candidates{offset_at_utc(from)};
    auto first = std::upper_bound(transitions_.begin(), transitions_.end(), from);
    for (auto it = first; it != transitions_.end() && *it <= to; ++it) {
        candidates.push_back(offset_after_[static_cast<std::size_t>(it - transitions_.begin())]);
    }
    if (footer_ && (transitions_.empty() || to >= transitions_.back())) {
        candidates.push_back(footer_->std_offset);
        if (footer_->has_dst) candidates.push_back(footer_->dst_offset);
    }
    // Larger offsets give earlier instants.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    LocalOffsets result;
    for (std::int32_t offset : candidates) {
        if (offset_at_utc(local_seconds - offset) == offset && result.count < 2) {
            result.offsets[result.count++] = offset;
        }
    }
    return result;
}

}  // namespace quillmere::temporal
