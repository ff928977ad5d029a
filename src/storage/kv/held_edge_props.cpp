// Held relationship-property rows: pushed as numbers per type, sorted once when written (in place when no
// savepoint may need their order again, else a sorted copy), the types' streams merged in key order and written
// kPutRows to a statement.
#include "storage/kv/held_edge_props.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::storage::kv {
namespace {

// One row's place in key order: (source, destination, type rank, sequence number), then the value's position,
// which follows the order held.
using Order = std::tuple<std::uint64_t, std::uint64_t, std::size_t, std::uint64_t, std::uint64_t>;

// Big-endian bytes compare in the same order as the numbers they encode, so keys built from these
// parts sort bytewise as the numeric tuples do.
void append_be64(ByteString& out, std::uint64_t value) {
    const Be64 bytes = encode_be64(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Cuts the rows back to `size` and never raises `written`. Lowering it makes rows pending again:
// with 10 rows all written, size 6 and written_then 4, 6 rows stay and the last 2 of them are to
// be written once more.
template <class Row>
void truncate(std::vector<Row>& rows, std::size_t& written, std::size_t size, std::size_t written_then) {
    if (rows.size() > size) rows.resize(size);
    written = std::min(written, written_then);
}

}  // namespace

// New types go at the end and rolled-back ones stay, so a type keeps its position in `types_` and
// the savepoint marks can be matched by index. The reference holds only until another type is
// added.
HeldEdgeProps::TypeRows& HeldEdgeProps::rows_of(std::span<const std::uint8_t> type) {
    const std::string_view text(reinterpret_cast<const char*>(type.data()), type.size());
    for (TypeRows& held : types_) {
        if (held.type == text) return held;
    }
    types_.push_back(TypeRows{std::string(text), {}, {}});
    return types_.back();
}

// The length comes first, seven bits a byte with the lowest group first; a set top bit means
// another byte follows. Bytes 0xAC 0x02 give 44 + (2 << 7) = 300. The span points into `values_`,
// so holding another value may invalidate it.
std::span<const std::uint8_t> HeldEdgeProps::value_at(std::size_t at) const {
    std::uint64_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t byte = values_[at++];
        size |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    return std::span<const std::uint8_t>(values_).subspan(at, static_cast<std::size_t>(size));
}

std::uint64_t HeldEdgeProps::hold_value(std::span<const std::uint8_t> value) {
    if (last_value_at_ != kNoValue) {
        const std::span<const std::uint8_t> last = value_at(last_value_at_);
        // The four-iterator form also compares the lengths, so a value that is merely a prefix of
        // the other is not shared.
        if (std::equal(value.begin(), value.end(), last.begin(), last.end())) return last_value_at_;
    }
    last_value_at_ = values_.size();
    std::uint64_t size = value.size();
    // The body runs at least once, so an empty value still gets its one length byte of 0 and has a
    // position of its own to read back.
    do {
        values_.push_back(static_cast<std::uint8_t>((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
        size >>= 7;
    } while (size != 0);
    values_.insert(values_.end(), value.begin(), value.end());
    return last_value_at_;
}

void HeldEdgeProps::hold(std::span<const std::uint8_t> type, std::span<const NewEdgePropsRow> rows) {
    if (rows.empty()) return;
    TypeRows& held = rows_of(type);
    for (const NewEdgePropsRow& row : rows) {
        const std::uint64_t value_at = hold_value(row.value);
        // OR-ing the four numbers tests them together: a bit at position 32 or above in one of
        // them shows up in the result and sends the row to the wide form.
        if (((row.src | row.dst | row.seq | value_at) >> 32) == 0) {
            held.narrow.rows.push_back(Narrow{row.src << 32 | row.dst, row.seq << 32 | value_at});
        } else {
            held.wide.rows.push_back(Wide{row.src, row.dst, row.seq, value_at});
        }
    }
}

std::size_t HeldEdgeProps::pending_bytes() const {
    // The min keeps the unsigned subtraction from wrapping. A pending row that shares a value held
    // before the last write adds only its own numbers to the total.
    std::size_t bytes = values_.size() - std::min(values_written_, values_.size());
    for (const TypeRows& held : types_) {
        bytes += (held.narrow.rows.size() - held.narrow.written) * sizeof(Narrow) +
                 (held.wide.rows.size() - held.wide.written) * sizeof(Wide);
    }
    return bytes;
}

bool HeldEdgeProps::has_pending() const {
    return std::any_of(types_.begin(), types_.end(), [](const TypeRows& held) {
        return held.narrow.written < held.narrow.rows.size() || held.wide.written < held.wide.rows.size();
    });
}

Status HeldEdgeProps::write(sqlite::Connection& conn) {
    if (!has_pending()) return ok_status();
    is_writing_ = true;
    const Status written = write_rows(conn);
    // Reset before the status is checked, so a failed write does not leave the flag set. The
    // written counts move only after success, so a failure part way leaves every row pending for
    // the next attempt.
    is_writing_ = false;
    QM_TRY(written);
    for (TypeRows& held : types_) {
        held.narrow.written = held.narrow.rows.size();
        held.wide.written = held.wide.rows.size();
    }
    values_written_ = values_.size();
    settle();
    return ok_status();
}

Status HeldEdgeProps::write_rows(sqlite::Connection& conn) {
    // Types ranked by their bytes: a zero byte follows the type in the key and no type holds one, so this is
    // the order of the keys' type parts.
    std::vector<std::size_t> by_bytes(types_.size());
    for (std::size_t at = 0; at < by_bytes.size(); ++at) by_bytes[at] = at;
    // std::string compares its chars as unsigned bytes, so a type byte above 0x7F ranks after
    // ASCII, as it does in the key. With types first used in the order "B", "A", `by_bytes`
    // becomes {1, 0}.
    std::sort(by_bytes.begin(), by_bytes.end(),
              [this](std::size_t a, std::size_t b) { return types_[a].type < types_[b].type; });
    // One sorted stream per type and width.
    struct Stream {
        std::size_t rank;
        std::span<const Narrow> narrow;
        std::span<const Wide> wide;
        std::size_t at = 0;
        // Each stream fills just one of the two spans, so the sum is the length of that one and
        // `at` indexes it directly.
        bool is_done() const { return at == narrow.size() + wide.size(); }
        Order order() const {
            if (!narrow.empty()) {
                const Narrow& row = narrow[at];
                return {row.ends >> 32, row.ends & 0xFFFF'FFFFULL, rank, row.seq_value >> 32,
                        row.seq_value & 0xFFFF'FFFFULL};
            }
            const Wide& row = wide[at];
            return {row.src, row.dst, rank, row.seq, row.value_at};
        }
    };
    // The streams hold spans into these copies. When an outer vector grows it moves the inner
    // ones, whose buffers stay where they are, so the spans remain valid.
    std::vector<std::vector<Narrow>> narrow_copies;
    std::vector<std::vector<Wide>> wide_copies;
    std::vector<Stream> streams;
    for (std::size_t rank = 0; rank < by_bytes.size(); ++rank) {
        TypeRows& held = types_[by_bytes[rank]];
        if (held.narrow.written < held.narrow.rows.size()) {
            const auto first = held.narrow.rows.begin() + static_cast<std::ptrdiff_t>(held.narrow.written);
            // Marks count rows in the order held, so sorting in place under an open savepoint
            // could carry rows across a mark. With rows c, d held before it and a after it,
            // sorting gives a, c, d, and a rollback to two rows would drop d and keep a.
            if (levels_.empty()) {
                std::sort(first, held.narrow.rows.end());
                streams.push_back(Stream{rank, std::span<const Narrow>(first, held.narrow.rows.end()), {}});
            } else {
                std::vector<Narrow>& copy = narrow_copies.emplace_back(first, held.narrow.rows.end());
                std::sort(copy.begin(), copy.end());
                streams.push_back(Stream{rank, copy, {}});
            }
        }
        if (held.wide.written < held.wide.rows.size()) {
            std::vector<Wide>& copy = wide_copies.emplace_back(
                held.wide.rows.begin() + static_cast<std::ptrdiff_t>(held.wide.written), held.wide.rows.end());
            std::sort(copy.begin(), copy.end());
            streams.push_back(Stream{rank, {}, copy});
        }
    }
    std::array<ByteString, kPutRows> keys;
    std::array<RowView, kPutRows> group;
    std::size_t grouped = 0;
    while (true) {
        Stream* first = nullptr;
        Order first_order;
        for (Stream& stream : streams) {
            if (stream.is_done()) continue;
            const Order order = stream.order();
            // Two streams never tie: types differ in rank, and equal numbers always land in the
            // same width. Rows of one key split between narrow and wide are still ordered by value
            // position, so the one held last is written last.
            if (first == nullptr || order < first_order) {
                first = &stream;
                first_order = order;
            }
        }
        if (first != nullptr) {
            ++first->at;
            const auto [src, dst, rank, seq, value_at] = first_order;
            const std::string& type = types_[by_bytes[rank]].type;
            // Each row of a group has its own key buffer, so building one key leaves the earlier
            // keys of the group intact.
            ByteString& key = keys[grouped];
            key.clear();
            append_be64(key, src);
            append_be64(key, dst);
            key.insert(key.end(), type.begin(), type.end());
            key.push_back(0);
            append_be64(key, seq);
            // The local `value_at` from the binding hides the method of that name, hence `this->`.
            group[grouped++] = RowView{key, this->value_at(static_cast<std::size_t>(value_at))};
        }
        // Flushes a full group, or the short one left when the streams run out. If the row count
        // is a multiple of kPutRows, the last pass finds nothing grouped and issues no empty
        // statement.
        if (grouped == kPutRows || (first == nullptr && grouped > 0)) {
            QM_TRY(put_rows(conn, FixedTable::EdgeProps, std::span<const RowView>(group.data(), grouped)));
            grouped = 0;
        }
        if (first == nullptr) return ok_status();
    }
}

void HeldEdgeProps::settle() {
    if (levels_.empty()) {
        // Nothing can ask for the written rows again.
        bool is_any_left = false;
        for (TypeRows& held : types_) {
            held.narrow.rows.erase(held.narrow.rows.begin(),
                                   held.narrow.rows.begin() + static_cast<std::ptrdiff_t>(held.narrow.written));
            held.narrow.written = 0;
            held.wide.rows.erase(held.wide.rows.begin(),
                                 held.wide.rows.begin() + static_cast<std::ptrdiff_t>(held.wide.written));
            held.wide.written = 0;
            is_any_left = is_any_left || !held.narrow.rows.empty() || !held.wide.rows.empty();
        }
        // Rows refer to values by offset, so the buffer is emptied only once no row is left;
        // cutting its front would shift the offsets of pending rows.
        if (!is_any_left) {
            values_.clear();
            last_value_at_ = kNoValue;
            values_written_ = 0;
        }
        return;
    }
    // Written rows held inside the innermost savepoint are never needed again: a rollback drops them and a
    // release leaves them written. Those held before it are kept, since its rollback makes them pending again.
    const Level& innermost = levels_.back();
    bool is_all_written = true;
    for (std::size_t at = 0; at < types_.size(); ++at) {
        TypeRows& held = types_[at];
        // A type first used after the savepoint opened has no mark, which counts as zero rows held
        // then.
        const Mark mark = at < innermost.types.size() ? innermost.types[at] : Mark{0, 0, 0, 0};
        if (held.narrow.written == held.narrow.rows.size()) {
            // The mark's size serves as both limits, so the rows kept still count as written: 8
            // rows all written with a mark at 3 become 3 rows, 3 written. The mark itself keeps
            // the older written count for a rollback.
            truncate(held.narrow.rows, held.narrow.written, mark.narrow_size, mark.narrow_size);
        } else {
            is_all_written = false;
        }
        if (held.wide.written == held.wide.rows.size()) {
            truncate(held.wide.rows, held.wide.written, mark.wide_size, mark.wide_size);
        } else {
            is_all_written = false;
        }
    }
    // The rows left were held before the savepoint opened, and so were their values.
    if (is_all_written && values_.size() > innermost.values_size) {
        values_.resize(innermost.values_size);
        values_written_ = std::min(values_written_, values_.size());
        // A position past the cut would make the next hold_value read beyond the buffer.
        if (last_value_at_ != kNoValue && last_value_at_ >= values_.size()) last_value_at_ = kNoValue;
    }
}

// Records counts alone and copies no rows, which works because rows held later go after these.
void HeldEdgeProps::open_savepoint() {
    Level level{{}, values_.size(), values_written_};
    level.types.reserve(types_.size());
    for (const TypeRows& held : types_) {
        level.types.push_back(
            Mark{held.narrow.rows.size(), held.narrow.written, held.wide.rows.size(), held.wide.written});
    }
    levels_.push_back(std::move(level));
}

void HeldEdgeProps::release_savepoint() {
    if (levels_.empty()) return;
    levels_.pop_back();
    // Rows held inside the released savepoint now belong to the enclosing one, or to none, so
    // written rows kept for its sake may be droppable.
    settle();
}

// Say 5 rows were held and 2 written when the savepoint opened, then all 5 were written and 3 more
// held. The rollback leaves 5 rows with 2 written, so the other 3 are pending again. Without an
// open savepoint the call does nothing.
void HeldEdgeProps::roll_back_savepoint() {
    if (levels_.empty()) return;
    const Level level = std::move(levels_.back());
    levels_.pop_back();
    for (std::size_t at = 0; at < types_.size(); ++at) {
        TypeRows& held = types_[at];
        const Mark mark = at < level.types.size() ? level.types[at] : Mark{0, 0, 0, 0};
        truncate(held.narrow.rows, held.narrow.written, mark.narrow_size, mark.narrow_written);
        truncate(held.wide.rows, held.wide.written, mark.wide_size, mark.wide_written);
    }
    if (values_.size() > level.values_size) values_.resize(level.values_size);
    values_written_ = std::min(values_written_, level.values_written);
    if (last_value_at_ != kNoValue && last_value_at_ >= values_.size()) last_value_at_ = kNoValue;
    settle();
}

void HeldEdgeProps::clear() {
    // Swapping with an empty object frees the buffers when it goes out of scope, where
    // vector::clear would keep their capacity. The savepoints go too, so a later release or
    // rollback finds none and returns.
    HeldEdgeProps empty;
    std::swap(types_, empty.types_);
    std::swap(values_, empty.values_);
    std::swap(levels_, empty.levels_);
    last_value_at_ = kNoValue;
    values_written_ = 0;
    is_writing_ = false;
}

}  // namespace quillmere::storage::kv
