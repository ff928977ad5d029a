// The descriptions of property and full-text indexes as they are read back from SQLite's schema table. Index
// and full-text storage both build on them (and re-export them under their own namespaces); the schema memo
// keeps them per connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::storage::catalogue {

// The description of one property index, as listed from the schema table.
struct IndexInfo {
    std::string label;
    std::vector<std::string> properties;  // in index order; one entry for an older single-property table
    std::string kind = "btree";

    friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

// The tokenizer kinds of full-text indexes.
enum class FtsTokenizerKind : std::uint8_t { Trigram = 0, TrigramCi = 1, Word = 2 };

// The description of one full-text index, as read back from the statement SQLite stores for its table.
struct FtsIndexInfo {
    std::string label;
    std::vector<std::string> properties;  // the one property, or the columns of a multi-property table
    std::string table;
    FtsTokenizerKind kind = FtsTokenizerKind::Trigram;

    friend bool operator==(const FtsIndexInfo&, const FtsIndexInfo&) = default;
};

}  // namespace quillmere::storage::catalogue
