// Label and edge-type counters: one `metadata` row per label ("stats:label_count:" + label) and per edge type
// ("stats:edge_type_count:" + type), its value the count as 8 big-endian bytes. An absent row is a count of 0,
// and no row ever holds 0: a counter that would fall to zero is deleted. Every operation runs inside the
// caller's write transaction, which makes each read-then-write atomic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::stats {

inline constexpr std::string_view kLabelCountPrefix = "stats:label_count:";
inline constexpr std::string_view kEdgeTypeCountPrefix = "stats:edge_type_count:";

using storage::sqlite::Connection;

// Single reads give 0 for an absent row, a value that is not an 8-byte BLOB, or any failure after the read
// statement was prepared; only a failure to prepare it is reported.
[[nodiscard]] Result<std::uint64_t> get_label_count(Connection& conn, std::string_view label);
[[nodiscard]] Status set_label_count(Connection& conn, std::string_view label, std::uint64_t count);
// Adds one; a count already at the largest value is a Transaction error and the row is left as it was.
[[nodiscard]] Status increment_label_count(Connection& conn, std::string_view label);
// Adds `amount` with one read and one write, as `amount` increments would; a sum past the largest value is the
// same Transaction error, and the row is left as it was.
[[nodiscard]] Status add_label_count(Connection& conn, std::string_view label, std::uint64_t amount);
// Subtracts one, deleting the row when the count would reach 0 (an absent row stays absent).
[[nodiscard]] Status decrement_label_count(Connection& conn, std::string_view label);

[[nodiscard]] Result<std::uint64_t> get_edge_type_count(Connection& conn, std::string_view edge_type);
[[nodiscard]] Status set_edge_type_count(Connection& conn, std::string_view edge_type, std::uint64_t count);
[[nodiscard]] Status increment_edge_type_count(Connection& conn, std::string_view edge_type);
[[nodiscard]] Status add_edge_type_count(Connection& conn, std::string_view edge_type, std::uint64_t amount);
// Subtracts `amount`, deleting the row when the count would reach 0 or below.
[[nodiscard]] Status decrement_edge_type_count_by(Connection& conn, std::string_view edge_type, std::uint64_t amount);

// Every counter under `prefix` (one of the two prefixes above) as (name, count), in ascending key byte order.
// A BLOB value of another length than 8 is skipped; a value that is not a BLOB fails the whole listing.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::uint64_t>>> collect_counts(Connection& conn,
                                                                                       std::string_view prefix);

}  // namespace quillmere::stats
