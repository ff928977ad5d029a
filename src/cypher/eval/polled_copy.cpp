// Copies of long lists and strings between interrupt polls, and the hand-over of long lists dropped.
#include "cypher/eval/polled_copy.h"

#include <string.h>  // memmem

#include <algorithm>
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

Status append_polled(std::string& out, std::string_view text, const EvalContext& context) {
    for (std::size_t at = 0; at < text.size(); at += kCopyChunk) {
        QM_TRY(context.poll_interrupt());
        out.append(text.substr(at, kCopyChunk));
    }
    return ok_status();
}

Result<types::Value> text_value(std::string_view text, const EvalContext& context) {
    if (text.size() <= kCopyChunk) return types::Value(text);
    std::string copy;
    copy.reserve(text.size());
    QM_TRY(append_polled(copy, text, context));
    return types::Value(std::move(copy));
}

Status resize_polled(std::string& out, std::size_t size, const EvalContext& context) {
    out.reserve(size);
    while (out.size() < size) {
        QM_TRY(context.poll_interrupt());
        out.resize(out.size() + std::min(kCopyChunk, size - out.size()));
    }
    return ok_status();
}

// glibc's memmem runs in time linear in the text for long needles (two-way search), where a naive search of a
// 1 MiB text for a long needle that almost matches everywhere compares for minutes. The windows overlap by the
// needle's length less one byte, so a match across two of them is found, and are at least as long as the needle,
// so the search stays linear.
Result<std::size_t> find_polled(std::string_view text, std::string_view needle, std::size_t from,
                                const EvalContext& context) {
    const std::size_t window = std::max(kCopyChunk, needle.size());
    for (std::size_t at = from; at < text.size(); at += window) {
        QM_TRY(context.poll_interrupt());
        const std::size_t length = std::min(text.size() - at, window + needle.size() - 1);
        const void* found = ::memmem(text.data() + at, length, needle.data(), needle.size());
        if (found != nullptr) return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (at + length == text.size()) break;
    }
    return std::string_view::npos;
}

void hand_over_if_long(types::Value& value, const EvalContext& context) noexcept {
    types::hand_over_if_long(context.reclaimer(), value);
}

void drop_list(types::List&& list, const EvalContext& context) noexcept {
    const std::uint64_t bytes = list.capacity() * sizeof(types::Value);
    types::free_large(context.reclaimer(), std::move(list), bytes);
}

}  // namespace quillmere::cypher::eval
