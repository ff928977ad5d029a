// Where a full-text index answers a substring test by itself: the case-sensitive trigram index, as this system
// creates it, finds exactly the nodes whose text holds a needle it can search, so its ids and their count need no
// read of the nodes. Everything else (a case-insensitive or word index, a table of another form, a needle too
// short or holding what the tokenizer reads as another character) is left to a test of each node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::fts {

// The pair's single-property table when its rows matching `needle` as one phrase are exactly the indexed texts
// holding `needle` byte for byte; none otherwise. That holds when the table is stored as this system creates a
// case-sensitive trigram table (its statement is single_property_table_sql's for the Trigram kind: FTS5's own
// content, full detail, no other option) and the needle is UTF-8 of at least three scalar values with no NUL,
// U+FFFD, U+FFFE or U+FFFF (FTS5 reads the last three as one character, and ends a query at a NUL). The phrase
// then matches a text exactly where the text's scalars hold the needle's in a row, the texts being strings the
// engine stores, which are UTF-8. Since only string values are indexed and the upkeep keeps each row in step with
// its node's labels and properties, the matching rows are then exactly the label's nodes whose property is a
// string holding the needle. The table is the one resolve_fts_table names (the current form before the older);
// none, not an error, when the pair has neither. Errors: storage's.
[[nodiscard]] Result<std::optional<std::string>> exact_substring_table(sqlite::Connection& conn,
                                                                       std::string_view label,
                                                                       std::string_view property,
                                                                       std::string_view needle);

// The number of rows of the full-text table `table` (one exact_substring_table gave) matching `needle` as one
// phrase, counted inside SQLite. The needle must be trigram-searchable (is_trigram_searchable). Errors: storage's.
[[nodiscard]] Result<std::uint64_t> count_phrase_matches(sqlite::Connection& conn, std::string_view table,
                                                         std::string_view needle);

// The ids of the rows of `table` (one exact_substring_table gave) matching `needle` as one phrase, ascending. The
// needle must be trigram-searchable. Errors: storage's.
[[nodiscard]] Result<std::vector<std::int64_t>> phrase_match_ids(sqlite::Connection& conn, std::string_view table,
                                                                 std::string_view needle);

}  // namespace quillmere::storage::fts
