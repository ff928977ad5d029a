// Lists and strings the evaluator makes from ones it reads (a tail, a reversal, a slice, a copy it may change, a
// concatenation), and lists it drops. Such a value may be millions of values or hundreds of megabytes long: it is
// copied a piece at a time between polls of the interrupt, and a long list the evaluation drops goes to the
// statement's reclaimer, so neither holds up a statement asked to stop.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cypher/eval/context.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

// Copies of `elements` in order (`reversed`: last first), with `context`'s interrupt polled every kPollEvery values.
// The new buffer is checked against the query's memory budget before it is taken (the budget's LimitExceeded "query
// memory"); an interrupt fails with Interrupted, the partial copy handed to the reclaimer.
[[nodiscard]] Result<types::List> copy_elements(std::span<const types::Value> elements, const EvalContext& context,
                                                bool reversed = false);

// The list `value` holds, to change at will: moved out when no other value shares it, else copied as copy_elements
// copies; nothing for a value that holds no list. `value` is left holding nothing of use (Null, or the shared list
// unchanged) on every return.
[[nodiscard]] Result<std::optional<types::List>> take_list(types::Value&& value, const EvalContext& context);

// Hands `value` to the statement's reclaimer when it is a long list no other value shares, leaving it Null; any
// other value stays for its holder to drop (types::hand_over_if_long). For a value an evaluation step has read and
// is about to drop.
void hand_over_if_long(types::Value& value, const EvalContext& context) noexcept;

// Bytes a text copy moves between two interrupt polls: well under a millisecond of copying and page faults, as
// the connection reads its clock only every few polls.
inline constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Appends `text` to `out` kCopyChunk bytes at a time, polling `context`'s interrupt before each piece; fails only
// with Interrupted, leaving `out` with the pieces appended so far.
[[nodiscard]] Status append_polled(std::string& out, std::string_view text, const EvalContext& context);

// A text value holding a copy of `text`, copied as append_polled copies when it is long; fails only with
// Interrupted.
[[nodiscard]] Result<types::Value> text_value(std::string_view text, const EvalContext& context);

// Makes `out` `size` bytes long, the new bytes zero, kCopyChunk bytes at a time between interrupt polls; fails
// only with Interrupted, leaving `out` part grown.
[[nodiscard]] Status resize_polled(std::string& out, std::size_t size, const EvalContext& context);

// The position of the first occurrence of a non-empty `needle` in `text` at or after `from`, npos when there is
// none. A long text is searched a window at a time between interrupt polls; fails only with Interrupted.
[[nodiscard]] Result<std::size_t> find_polled(std::string_view text, std::string_view needle, std::size_t from,
                                              const EvalContext& context);

// Drops `list`, handed to the statement's reclaimer when its buffer is long (types::free_large).
void drop_list(types::List&& list, const EvalContext& context) noexcept;

}  // namespace quillmere::cypher::eval
