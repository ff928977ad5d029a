// The full-text catalogue: parsing one schema-table row (table name and stored statement) into an index
// description, the parsed catalogue remembered for the connection's current schema, and the tokenize option
// each tokenizer kind writes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "storage/catalogue/index_info.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::fts {

// The description of a full-text index lives below this module, with the schema memo that keeps it.
using catalogue::FtsIndexInfo;
using catalogue::FtsTokenizerKind;

// The tokenize option written into a table of this kind, e.g. "trigram case_sensitive 1".
std::string_view tokenize_option(FtsTokenizerKind kind);

// The index a catalogue row describes; none for a table name of no full-text form.
std::optional<FtsIndexInfo> parse_catalogue_row(std::string_view table, std::string_view create_sql);

// The catalogue of the connection's current schema. The pointer stays valid until the schema memo is next
// asked for (any other index or full-text call on the connection).
[[nodiscard]] Result<const std::vector<FtsIndexInfo>*> current_catalogue(sqlite::Connection& conn);

}  // namespace quillmere::storage::fts
