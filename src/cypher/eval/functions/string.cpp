// The string functions: case mapping, trimming, code-point slices, replace and split. Positions and lengths count
// Unicode scalar values, so no result cuts a character in two; none of these functions reports a type error:
// a missing, null or mistyped argument gives null. replace and split, whose results can outgrow their input, check
// what they build against the query's memory budget as it grows.
#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/built_size.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/polled_copy.h"
#include "types/memory_budget.h"
#include "types/text_case.h"
#include "types/utf8.h"

namespace quillmere::cypher::eval::functions {

namespace {

using types::Value;

// The characters with the Unicode White_Space property, in ascending order.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
static_assert(std::is_sorted(kWhiteSpace.begin(), kWhiteSpace.end()));

bool is_white_space(char32_t scalar) {
    return std::binary_search(kWhiteSpace.begin(), kWhiteSpace.end(), scalar);
}

// The byte position `count` scalar values after `pos`, or the end of the text when it has fewer. Counts of any
// size are safe: the walk stops at the end of the text.
std::size_t skip_scalars(std::string_view text, std::size_t pos, std::uint64_t count) {
    for (; count > 0 && pos < text.size(); --count) types::decode_scalar(text, pos);
    return pos;
}

std::uint64_t scalar_count(std::string_view text) {
    std::uint64_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) types::decode_scalar(text, pos);
    return count;
}

// max(n, 0) as an unsigned count, without negating INT64_MIN.
std::uint64_t clamp_count(std::int64_t n) { return n <= 0 ? 0 : static_cast<std::uint64_t>(n); }

// The position of the first occurrence of a non-empty needle at or after `from`, npos when there is none.
// glibc's memmem runs in time linear in the text for long needles (two-way search), where a naive search of a
// 1 MiB text for a long needle that almost matches everywhere compares for minutes.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
    const void* found = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (found == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

using CaseMap = Result<std::string> (*)(std::string_view);

Result<Value> map_case(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context,
                       CaseMap map) {
    QM_ASSIGN_OR_RETURN(const Value text, eval_single_arg(args, row, context));
    const std::string* s = text.if_string();
    if (s == nullptr) return Value();
    QM_ASSIGN_OR_RETURN(std::string mapped, map(*s));
    return Value(std::move(mapped));
}

Result<Value> to_lower(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return map_case(args, row, context, &types::text_case::lower);
}

Result<Value> to_upper(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return map_case(args, row, context, &types::text_case::upper);
}

Result<Value> trim_ends(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context,
                        bool at_start, bool at_end) {
    QM_ASSIGN_OR_RETURN(const Value text, eval_single_arg(args, row, context));
    const std::string* s = text.if_string();
    if (s == nullptr) return Value();
    std::size_t begin = 0;
    if (at_start) {
        while (begin < s->size()) {
            std::size_t next = begin;
            if (!is_white_space(types::decode_scalar(*s, next))) break;
            begin = next;
        }
    }
    std::size_t end = s->size();
    if (at_end) {
        // One walk forward, keeping the end of the last character that is not white space.
        end = begin;
        for (std::size_t pos = begin; pos < s->size();) {
            if (!is_white_space(types::decode_scalar(*s, pos))) end = pos;
        }
    }
    return Value(std::string_view(*s).substr(begin, end - begin));
}

Result<Value> trim(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return trim_ends(args, row, context, true, true);
}

Result<Value> ltrim(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return trim_ends(args, row, context, true, false);
}

Result<Value> rtrim(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return trim_ends(args, row, context, false, true);
}

Result<Value> left(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::int64_t* n = values[1].if_i64();
    if (s == nullptr || n == nullptr) return Value();
    return Value(std::string_view(*s).substr(0, skip_scalars(*s, 0, clamp_count(*n))));
}

Result<Value> right(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::int64_t* n = values[1].if_i64();
    if (s == nullptr || n == nullptr) return Value();
    const std::uint64_t wanted = clamp_count(*n);
    const std::uint64_t total = scalar_count(*s);
    if (wanted >= total) return Value(*s);
    return Value(std::string_view(*s).substr(skip_scalars(*s, 0, total - wanted)));
}

Result<Value> substring(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<3>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::int64_t* start = values[1].if_i64();
    if (s == nullptr || start == nullptr) return Value();
    const std::string_view text(*s);
    // A start at or past the last character leaves the walk at the end, so the result is empty.
    const std::size_t begin = skip_scalars(text, 0, clamp_count(*start));
    const std::int64_t* length = values[2].if_i64();
    if (length == nullptr) return Value(text.substr(begin));
    const std::size_t end = skip_scalars(text, begin, clamp_count(*length));
    return Value(text.substr(begin, end - begin));
}

// A string built by appending pieces. Before an append makes the string take a larger buffer, the size of that
// buffer is counted against the query's memory budget in place of the old one, so a result past what the budget
// leaves fails before it is allocated; the interrupt is polled every kPollEvery pieces.
class StringBuild {
  public:
    explicit StringBuild(const EvalContext& context) : context_(context), size_(context) {}

    [[nodiscard]] Status append(std::string_view piece) {
        if (out_.size() + piece.size() > out_.capacity()) {
            // The buffer a growing std::string takes: at least twice the old one.
            const std::uint64_t grown =
                std::max<std::uint64_t>(std::uint64_t{out_.size()} + piece.size(), 2 * std::uint64_t{out_.capacity()});
            QM_TRY(size_.resize(sizeof(Value) + types::text_bytes(grown)));
        }
        if (++pieces_ % kPollEvery == 0) QM_TRY(context_.poll_interrupt());
        // One piece may be most of a long text (a replace that matches nowhere): it is copied between polls.
        if (piece.size() >= kLongPiece) return append_polled(out_, piece, context_);
        out_.append(piece);
        return ok_status();
    }

    Value take() { return Value(std::move(out_)); }

  private:
    static constexpr std::size_t kLongPiece = std::size_t{1} << 20;

    const EvalContext& context_;
    BuiltSize size_;
    std::string out_;
    std::uint64_t pieces_ = 0;
};

Result<Value> replace(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<3>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::string* from = values[1].if_string();
    const std::string* to = values[2].if_string();
    if (s == nullptr || from == nullptr || to == nullptr) return Value();
    const std::string_view text(*s);
    StringBuild out(context);
    if (from->empty()) {
        // The empty text matches at every character boundary, the two ends included.
        QM_TRY(out.append(*to));
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t start = pos;
            types::decode_scalar(text, pos);
            QM_TRY(out.append(text.substr(start, pos - start)));
            QM_TRY(out.append(*to));
        }
        return out.take();
    }
    std::size_t pos = 0;
    for (std::size_t match = find_from(text, *from, 0); match != std::string_view::npos;
         match = find_from(text, *from, pos)) {
        QM_TRY(out.append(text.substr(pos, match - pos)));
        QM_TRY(out.append(*to));
        pos = match + from->size();
    }
    QM_TRY(out.append(text.substr(pos)));
    return out.take();
}

Result<Value> split(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::string* delimiter = values[1].if_string();
    if (s == nullptr || delimiter == nullptr) return Value();
    const std::string_view text(*s);
    types::List pieces;
    BuiltSize size(context);
    const auto add_piece = [&pieces, &size](std::string_view piece) -> Status {
        QM_TRY(size.add(sizeof(Value) + types::text_bytes(piece.size())));
        pieces.emplace_back(piece);
        return ok_status();
    };
    if (delimiter->empty()) {
        // An empty piece before the first character and after the last, each character a piece between them.
        const std::size_t count = scalar_count(text) + 2;
        QM_TRY(context.check_built(sizeof(Value) * (count + 1)));
        pieces.reserve(count);
        QM_TRY(add_piece({}));
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t start = pos;
            types::decode_scalar(text, pos);
            QM_TRY(add_piece(text.substr(start, pos - start)));
        }
        QM_TRY(add_piece({}));
        return Value(std::move(pieces));
    }
    std::size_t pos = 0;
    for (std::size_t match = find_from(text, *delimiter, 0); match != std::string_view::npos;
         match = find_from(text, *delimiter, pos)) {
        QM_TRY(add_piece(text.substr(pos, match - pos)));
        pos = match + delimiter->size();
    }
    QM_TRY(add_piece(text.substr(pos)));
    return Value(std::move(pieces));
}

constexpr NamedArm kStringArms[] = {
    {"tolower", &to_lower}, {"toupper", &to_upper},     {"trim", &trim},       {"ltrim", &ltrim},
    {"rtrim", &rtrim},      {"substring", &substring}, {"left", &left},       {"right", &right},
    {"replace", &replace},  {"split", &split},
};

}  // namespace

std::span<const NamedArm> string_arms() { return kStringArms; }

}  // namespace quillmere::cypher::eval::functions
