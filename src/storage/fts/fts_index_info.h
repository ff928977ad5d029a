// The tokenizer kinds of full-text indexes and the description of one full-text index, as read back from the
// statement SQLite stores for its table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::storage::fts {

enum class FtsTokenizerKind : std::uint8_t { Trigram = 0, TrigramCi = 1, Word = 2 };

// The tokenize option written into a table of this kind, e.g. "trigram case_sensitive 1".
std::string_view tokenize_option(FtsTokenizerKind kind);

struct FtsIndexInfo {
    std::string label;
    std::vector<std::string> properties;  // the one property, or the columns of a multi-property table
    std::string table;
    FtsTokenizerKind kind = FtsTokenizerKind::Trigram;

    friend bool operator==(const FtsIndexInfo&, const FtsIndexInfo&) = default;
};

}  // namespace quillmere::storage::fts
