// The temporal constructors shared by the temporal function arms: a date, time, date-time or duration built
// from nothing, a text, a map of components or another temporal value.
#pragma once

#include <cstdint>
#include <span>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/record_view.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval::functions {

enum class TemporalType : std::uint8_t { Date, LocalTime, Time, LocalDateTime, DateTime, Duration };

// The instant "now" stands for: the statement's start (the plain names and .statement), the transaction's start
// (.transaction), or the system clock at the call (.realtime); see EvalContext::clock.
enum class ClockForm : std::uint8_t { Statement, Transaction, Realtime };

// The value of `type` built from the first argument; further arguments are not evaluated. For every type but
// Duration, no argument, or a map holding "timezone" alone, gives the instant `form` reads: in UTC, or in the zone
// or at the offset the map names (a local type takes that zone's wall-clock reading). A duration without argument
// is built from the empty map. A string is parsed; a map supplies components; a Date is the base {date: v}, a
// LocalTime or Time the base {time: v}, a LocalDateTime or DateTime the base {datetime: v}. Every other value
// (null included) gives null. Errors of the argument, of parsing and of building are returned unchanged.
[[nodiscard]] Result<types::Value> eval_temporal_constructor(TemporalType type, ClockForm form,
                                                             std::span<const ast::Expr> args,
                                                             const record::RecordView& row,
                                                             EvalContext& context);

}  // namespace quillmere::cypher::eval::functions
