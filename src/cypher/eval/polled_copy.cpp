// Copies of long lists and strings between interrupt polls, and the hand-over of long lists dropped.
#include "cypher/eval/polled_copy.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "cypher/eval/built_size.h"
#include "types/reclaimer.h"
#include "types/value_drop.h"

namespace quillmere::cypher::eval {

Result<types::List> copy_elements(std::span<const types::Value> elements, const EvalContext& context,
                                  bool reversed) {
    QM_TRY(context.check_built(sizeof(types::Value) * (std::uint64_t{elements.size()} + 1)));
    types::List copy;
    copy.reserve(elements.size());
    for (std::size_t at = 0; at < elements.size(); ++at) {
        if (at % kPollEvery == kPollEvery - 1) {
            if (Status polled = context.poll_interrupt(); !polled.ok()) {
                drop_list(std::move(copy), context);
                return std::move(polled).error();
            }
        }
        copy.push_back(elements[reversed ? elements.size() - 1 - at : at]);
    }
    return copy;
}

Result<std::optional<types::List>> take_list(types::Value&& value, const EvalContext& context) {
    const types::List* list = value.if_list();
    if (list == nullptr) return std::optional<types::List>();
    // Sole ownership cannot be lost meanwhile: only this thread holds the value.
    if (value.payload_owners() == 1) return std::optional<types::List>(std::move(*value.mutable_list()));
    QM_ASSIGN_OR_RETURN(types::List copy, copy_elements(*list, context));
    return std::optional<types::List>(std::move(copy));
}

namespace {

// Bytes a string copy moves between two interrupt polls: a few milliseconds of copying.
constexpr std::size_t kCopyChunk = std::size_t{16} << 20;

}  // namespace

Status append_polled(std::string& out, std::string_view text, const EvalContext& context) {
    for (std::size_t at = 0; at < text.size(); at += kCopyChunk) {
        QM_TRY(context.poll_interrupt());
        out.append(text.substr(at, kCopyChunk));
    }
    return ok_status();
}

void hand_over_if_long(types::Value& value, const EvalContext& context) noexcept {
    types::hand_over_if_long(context.reclaimer(), value);
}

void drop_list(types::List&& list, const EvalContext& context) noexcept {
    const std::uint64_t bytes = list.capacity() * sizeof(types::Value);
    types::free_large(context.reclaimer(), std::move(list), bytes);
}

}  // namespace quillmere::cypher::eval
