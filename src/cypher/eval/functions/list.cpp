// The list and scalar functions: coalesce, exists (of a value or of a pattern), size, length, head, last, tail,
// reverse and range. String lengths count bytes; reverse turns strings around by Unicode scalar values. range
// counts its elements in 128 bits and refuses a list past its cap, or past what the query's memory budget leaves,
// before it reserves anything.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/built_size.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "types/reclaimer.h"
#include "types/utf8.h"

namespace quillmere::cypher::eval::functions {

namespace {

using record::RecordView;
using types::Value;

// The most elements range() builds.
constexpr std::int64_t kRangeCap = 10'000'000;

// Sizes of in-memory strings and lists are far below 2^63.
Value count_of(std::size_t size) { return Value(static_cast<std::int64_t>(size)); }

Result<Value> coalesce_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    for (const ast::Expr& arg : args) {
        QM_ASSIGN_OR_RETURN(Value value, eval_expr(arg, row, context));
        if (!value.is_null()) return value;
    }
    return Value();
}

Result<Value> exists_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value(false);
    // Of a pattern, whether it matches: the predicate's own answer, which is never null.
    if (args.front().kind.is<ast::ExprKind::PatternPredicate>()) return eval_expr(args.front(), row, context);
    QM_ASSIGN_OR_RETURN(const Value value, eval_single_arg(args, row, context));
    return Value(!value.is_null());
}

// The first argument read in place where the row or a constant holds it, else built into `scratch`, which the
// arm hands to hand_over_if_long once it has read what it needs (a list built for the call may be long).
Result<const Value*> list_or_text_argument(std::span<const ast::Expr> args, const RecordView& row,
                                           EvalContext& context, Value& scratch) {
    if (args.empty()) return &scratch;  // Null
    return eval_expr_ref(args.front(), row, context, scratch);
}

Result<Value> size_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    // The size of a pattern comprehension is the number of its matches: counted, no list built.
    const auto* comprehension =
        args.size() == 1 ? args.front().kind.get_if<ast::ExprKind::PatternComprehension>() : nullptr;
    if (comprehension != nullptr && context.subqueries() != nullptr) {
        return context.subqueries()->pattern_count(*comprehension, row, context);
    }
    // Read in place: the size of a list the row holds needs no copy of it.
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, list_or_text_argument(args, row, context, scratch));
    Value size;
    if (const std::optional<std::string_view> text = value->if_text()) size = count_of(text->size());
    if (const types::List* list = value->if_list()) size = count_of(list->size());
    hand_over_if_long(scratch, context);
    return size;
}

Result<Value> length_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    if (args.empty()) return Value();
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, list_or_text_argument(args, row, context, scratch));
    Value length;
    if (const std::optional<std::string_view> text = value->if_text()) length = count_of(text->size());
    if (const types::List* list = value->if_list()) length = count_of(list->size());
    if (const types::PathValue* path = value->if_path()) length = count_of(path->edges.size());
    if (length.is_null() && !value->is_null()) return invalid_argument_type("length()", *value);
    hand_over_if_long(scratch, context);
    return length;
}

// The element `pick` chooses of the first argument's list, copied out of the list; null for an empty list and for
// any other value.
template <class Pick>
Result<Value> element_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context,
                          const Pick& pick) {
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, list_or_text_argument(args, row, context, scratch));
    const types::List* list = value->if_list();
    Value element = list != nullptr && !list->empty() ? pick(*list) : Value();
    hand_over_if_long(scratch, context);
    return element;
}

Result<Value> head_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    return element_arm(args, row, context, [](const types::List& list) { return list.front(); });
}

Result<Value> last_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    return element_arm(args, row, context, [](const types::List& list) { return list.back(); });
}

// A string or list built by a step that may fail, as a value.
template <class T>
Result<Value> built_value(Result<T> built) {
    QM_ASSIGN_OR_RETURN(T out, std::move(built));
    return Value(std::move(out));
}

Result<Value> tail_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, list_or_text_argument(args, row, context, scratch));
    const types::List* list = value->if_list();
    if (list == nullptr) return Value();
    const std::span<const Value> rest_elements = std::span<const Value>(*list).subspan(list->empty() ? 0 : 1);
    Result<Value> rest = built_value(copy_elements(rest_elements, context));
    hand_over_if_long(scratch, context);
    return rest;
}

// The scalar values of `text` in reverse order. Each scalar's bytes land at the mirrored position, so the result
// is as long as the text and built in one pass, with the interrupt polled every kPollEvery scalars. A byte that is
// not UTF-8 counts as one scalar of its own.
Result<std::string> reversed_scalars(std::string_view text, const EvalContext& context) {
    QM_TRY(context.check_built(sizeof(Value) + types::text_bytes(text.size())));
    std::string out;
    QM_TRY(resize_polled(out, text.size(), context));
    std::size_t pos = 0;
    for (std::uint64_t scalars = 1; pos < text.size(); ++scalars) {
        if (scalars % kPollEvery == 0) QM_TRY(context.poll_interrupt());
        const std::size_t begin = pos;
        types::decode_scalar(text, pos);
        std::memcpy(out.data() + (text.size() - pos), text.data() + begin, pos - begin);
    }
    return out;
}

Result<Value> reverse_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, list_or_text_argument(args, row, context, scratch));
    Result<Value> reversed = Value();
    if (const std::string* text = value->if_string()) reversed = built_value(reversed_scalars(*text, context));
    if (const types::List* list = value->if_list()) reversed = built_value(copy_elements(*list, context, true));
    hand_over_if_long(scratch, context);
    return reversed;
}

// The number of elements of range(start, end, step), step not zero, without overflow: the difference of two
// 64-bit integers fits 65 bits, and the count at most 2^64.
unsigned __int128 range_count(std::int64_t start, std::int64_t end, std::int64_t step) {
    if ((step > 0 && start > end) || (step < 0 && start < end)) return 0;
    const __int128 span = static_cast<__int128>(end) - static_cast<__int128>(start);
    return static_cast<unsigned __int128>(span / step + 1);
}

Result<Value> range_arm(std::span<const ast::Expr> args, const RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto arguments, read_args<3>(args, row, context));
    const auto& [start, end, step] = arguments;
    // Absent arguments are null here, and null passes the type check.
    const std::pair<std::string_view, const Value*> checked[] = {{"start", &start}, {"end", &end}, {"step", &step}};
    for (const auto& [which, value] : checked) {
        if (!value->is_null() && value->if_i64() == nullptr) return messages::range_argument_type(which, *value);
    }
    if (start.is_null() || end.is_null()) return Value();
    const std::int64_t first = *start.if_i64();
    const std::int64_t last = *end.if_i64();
    const std::int64_t stride = step.is_null() ? 1 : *step.if_i64();
    if (stride == 0) return messages::range_zero_step();

    const unsigned __int128 count = range_count(first, last, stride);
    if (count > static_cast<unsigned __int128>(kRangeCap)) {
        return messages::range_too_long(first, last, stride, count, kRangeCap);
    }
    const auto length = static_cast<std::size_t>(count);
    QM_TRY(context.charge_built(sizeof(Value) * (std::uint64_t{length} + 1)));
    types::List values;
    values.reserve(length);
    std::int64_t current = first;
    for (std::size_t produced = 0; produced < length; ++produced) {
        if (produced % kPollEvery == kPollEvery - 1) {
            if (Status polled = context.poll_interrupt(); !polled.ok()) {
                // Millions of numbers may be held by now: the statement's reclaimer frees them.
                types::free_large(context.reclaimer(), std::move(values), values.capacity() * sizeof(Value));
                return polled.error();
            }
        }
        values.emplace_back(current);
        // The last element may sit at the edge of the 64-bit range; the step past it is never taken.
        if (__builtin_add_overflow(current, stride, &current)) break;
    }
    return Value(std::move(values));
}

constexpr NamedArm kArms[] = {
    {"coalesce", coalesce_arm},
    {"exists", exists_arm},
    {"size", size_arm},
    {"length", length_arm},
    {"head", head_arm},
    {"last", last_arm},
    {"tail", tail_arm},
    {"reverse", reverse_arm},
    {"range", range_arm},
};

}  // namespace

std::span<const NamedArm> list_arms() { return kArms; }

}  // namespace quillmere::cypher::eval::functions
