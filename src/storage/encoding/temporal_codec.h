// Stored payloads of the six temporal records. The writer emits each record as an array of its fields (a
// time of day as hour, minute, second, nanosecond); the reader also takes the record as a map from field
// keys (or field positions) to values, and validates the calendar date, the time of day and the offset
// before it builds a record.
#pragma once

#include "storage/encoding/reader.h"
#include "storage/encoding/writer.h"
#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::storage::encoding {

// Each appends the payload at the writer's position (the value writer has already written the variant
// map and name). Nothing is validated or normalised.
[[nodiscard]] Status write_date(Writer& w, const temporal::CypherDate& v);
[[nodiscard]] Status write_local_time(Writer& w, const temporal::CypherLocalTime& v);
[[nodiscard]] Status write_time(Writer& w, const temporal::CypherTime& v);
[[nodiscard]] Status write_local_date_time(Writer& w, const temporal::CypherLocalDateTime& v);
[[nodiscard]] Status write_date_time(Writer& w, const temporal::CypherDateTime& v);
[[nodiscard]] Status write_duration(Writer& w, const temporal::CypherDuration& v);

// Each reads one payload at the reader's position and leaves the reader after it.
[[nodiscard]] Result<temporal::CypherDate> read_date(Reader& r);
[[nodiscard]] Result<temporal::CypherLocalTime> read_local_time(Reader& r);
[[nodiscard]] Result<temporal::CypherTime> read_time(Reader& r);
[[nodiscard]] Result<temporal::CypherLocalDateTime> read_local_date_time(Reader& r);
[[nodiscard]] Result<temporal::CypherDateTime> read_date_time(Reader& r);
[[nodiscard]] Result<temporal::CypherDuration> read_duration(Reader& r);

}  // namespace quillmere::storage::encoding
