// The string functions: case mapping, trimming, code-point slices, replace and split. Positions and lengths count
// Unicode scalar values, so no result cuts a character in two; none of these functions reports a type error:
// a missing, null or mistyped argument gives null. replace and split, whose results can outgrow their input, check
// what they build against the query's memory budget as it grows. A text may be hundreds of megabytes long: every
// walk over one, search in one and copy of one polls the interrupt every so often (a millisecond of work at most).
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
Result<std::size_t> skip_scalars(std::string_view text, std::size_t pos, std::uint64_t count,
                                 const EvalContext& context) {
    for (std::uint64_t walked = 1; count > 0 && pos < text.size(); --count, ++walked) {
        if (walked % kPollEvery == 0) QM_TRY(context.poll_interrupt());
        types::decode_scalar(text, pos);
    }
    return pos;
}

Result<std::uint64_t> scalar_count(std::string_view text, const EvalContext& context) {
    std::uint64_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        if (count % kPollEvery == kPollEvery - 1) QM_TRY(context.poll_interrupt());
        types::decode_scalar(text, pos);
    }
    return count;
}

// max(n, 0) as an unsigned count, without negating INT64_MIN.
std::uint64_t clamp_count(std::int64_t n) { return n <= 0 ? 0 : static_cast<std::uint64_t>(n); }

using CaseMap = Result<std::string> (*)(std::string_view);

// Bytes of text case-mapped between two interrupt polls: well under a millisecond of mapping.
constexpr std::size_t kCasePiece = std::size_t{64} << 10;

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether a byte is an ASCII character that is not case-ignorable (of ASCII, the apostrophe, full stop, colon,
// circumflex and grave accent are): the walk over a capital sigma's context stops at one, so a cut between two
// such bytes is one no such walk crosses.
bool is_case_boundary_byte(char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return code < 0x80 && byte != '\'' && byte != '.' && byte != ':' && byte != '^' && byte != '`';
}

// The first position at or after `from` where the text may be cut and each part mapped alone to the same result
// as the whole: any character boundary when the mapping looks at no context (upper case, or a text without a
// capital sigma), else one between two ASCII bytes of is_case_boundary_byte, where a capital sigma's context (the
// case-ignorable characters around it, up to a cased one) cannot reach across. The end of the text when there is
// none: a long text with no such cut is mapped whole.
std::size_t case_cut(std::string_view text, std::size_t from, bool is_context_free) {
    for (std::size_t at = std::max<std::size_t>(from, 1); at < text.size(); ++at) {
        if (is_context_free ? !is_continuation_byte(text[at])
                            : is_case_boundary_byte(text[at - 1]) && is_case_boundary_byte(text[at])) {
            return at;
        }
    }
    return text.size();
}

// Maps the case of a text a piece at a time with the interrupt polled between pieces. Only the lower-case mapping
// of a capital sigma depends on the characters around it (final sigma), so the pieces are cut where no such
// dependence crosses a cut.
Result<Value> map_case(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context,
                       CaseMap map, bool is_lower) {
    QM_ASSIGN_OR_RETURN(const Value text, eval_single_arg(args, row, context));
    const std::string* s = text.if_string();
    if (s == nullptr) return Value();
    if (s->size() <= kCasePiece) {
        QM_ASSIGN_OR_RETURN(std::string mapped, map(*s));
        return Value(std::move(mapped));
    }
    constexpr std::string_view kCapitalSigma = "\xCE\xA3";  // U+03A3 in UTF-8
    bool is_context_free = !is_lower;
    if (is_lower) {
        QM_ASSIGN_OR_RETURN(const std::size_t sigma, find_polled(*s, kCapitalSigma, 0, context));
        is_context_free = sigma == std::string_view::npos;
    }
    std::string out;
    out.reserve(s->size());
    for (std::size_t pos = 0; pos < s->size();) {
        QM_TRY(context.poll_interrupt());
        const std::size_t cut = case_cut(*s, pos + kCasePiece, is_context_free);
        QM_ASSIGN_OR_RETURN(const std::string mapped, map(std::string_view(*s).substr(pos, cut - pos)));
        QM_TRY(append_polled(out, mapped, context));
        pos = cut;
    }
    return Value(std::move(out));
}

Result<Value> to_lower(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return map_case(args, row, context, &types::text_case::lower, true);
}

Result<Value> to_upper(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    return map_case(args, row, context, &types::text_case::upper, false);
}

Result<Value> trim_ends(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context,
                        bool at_start, bool at_end) {
    QM_ASSIGN_OR_RETURN(const Value text, eval_single_arg(args, row, context));
    const std::string* s = text.if_string();
    if (s == nullptr) return Value();
    std::uint64_t walked = 0;
    std::size_t begin = 0;
    if (at_start) {
        while (begin < s->size()) {
            if (++walked % kPollEvery == 0) QM_TRY(context.poll_interrupt());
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
            if (++walked % kPollEvery == 0) QM_TRY(context.poll_interrupt());
            if (!is_white_space(types::decode_scalar(*s, pos))) end = pos;
        }
    }
    return text_value(std::string_view(*s).substr(begin, end - begin), context);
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
    QM_ASSIGN_OR_RETURN(const std::size_t end, skip_scalars(*s, 0, clamp_count(*n), context));
    return text_value(std::string_view(*s).substr(0, end), context);
}

Result<Value> right(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::int64_t* n = values[1].if_i64();
    if (s == nullptr || n == nullptr) return Value();
    const std::uint64_t wanted = clamp_count(*n);
    QM_ASSIGN_OR_RETURN(const std::uint64_t total, scalar_count(*s, context));
    if (wanted >= total) return text_value(*s, context);
    QM_ASSIGN_OR_RETURN(const std::size_t begin, skip_scalars(*s, 0, total - wanted, context));
    return text_value(std::string_view(*s).substr(begin), context);
}

Result<Value> substring(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<3>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::int64_t* start = values[1].if_i64();
    if (s == nullptr || start == nullptr) return Value();
    const std::string_view text(*s);
    // A start at or past the last character leaves the walk at the end, so the result is empty.
    QM_ASSIGN_OR_RETURN(const std::size_t begin, skip_scalars(text, 0, clamp_count(*start), context));
    const std::int64_t* length = values[2].if_i64();
    if (length == nullptr) return text_value(text.substr(begin), context);
    QM_ASSIGN_OR_RETURN(const std::size_t end, skip_scalars(text, begin, clamp_count(*length), context));
    return text_value(text.substr(begin, end - begin), context);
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
    while (true) {
        QM_ASSIGN_OR_RETURN(const std::size_t match, find_polled(text, *from, pos, context));
        if (match == std::string_view::npos) break;
        QM_TRY(out.append(text.substr(pos, match - pos)));
        QM_TRY(out.append(*to));
        pos = match + from->size();
    }
    QM_TRY(out.append(text.substr(pos)));
    return out.take();
}

// Appends to `pieces` the pieces of `text` between occurrences of `delimiter` (split's contract). On failure
// `pieces` holds those made so far.
Status split_into(types::List& pieces, std::string_view text, std::string_view delimiter,
                  const EvalContext& context) {
    BuiltSize size(context);
    const auto add_piece = [&pieces, &size, &context](std::string_view piece) -> Status {
        QM_TRY(size.add(sizeof(Value) + types::text_bytes(piece.size())));
        QM_ASSIGN_OR_RETURN(Value copy, text_value(piece, context));
        pieces.push_back(std::move(copy));
        return ok_status();
    };
    if (delimiter.empty()) {
        // An empty piece before the first character and after the last, each character a piece between them.
        QM_ASSIGN_OR_RETURN(const std::uint64_t scalars, scalar_count(text, context));
        const std::uint64_t count = scalars + 2;
        QM_TRY(context.check_built(sizeof(Value) * (count + 1)));
        pieces.reserve(count);
        QM_TRY(add_piece({}));
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t start = pos;
            types::decode_scalar(text, pos);
            QM_TRY(add_piece(text.substr(start, pos - start)));
        }
        return add_piece({});
    }
    std::size_t pos = 0;
    while (true) {
        QM_ASSIGN_OR_RETURN(const std::size_t match, find_polled(text, delimiter, pos, context));
        if (match == std::string_view::npos) break;
        QM_TRY(add_piece(text.substr(pos, match - pos)));
        pos = match + delimiter.size();
    }
    return add_piece(text.substr(pos));
}

Result<Value> split(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const std::string* s = values[0].if_string();
    const std::string* delimiter = values[1].if_string();
    if (s == nullptr || delimiter == nullptr) return Value();
    types::List pieces;
    if (Status built = split_into(pieces, *s, *delimiter, context); !built.ok()) {
        // Millions of pieces may be held by now: the statement's reclaimer frees them.
        drop_list(std::move(pieces), context);
        return std::move(built).error();
    }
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
