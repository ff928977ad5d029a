// Full-text indexes over string properties of nodes, one SQLite FTS5 table per index. A single-property
// index, "node_fts$" + label + "$" + property (files may also hold the older "node_fts_" + label + "_" +
// property, found, kept and dropped but never created), has one column `content` and a trigram (case-
// sensitive or not) or unicode61 word tokenizer; a multi-property index, "node_fts_multi_" + label + "_" + n,
// has one column per property and the word tokenizer. The FTS5 rowid is the node id; only `String` values
// are indexed. The set of indexes is read back from the statements SQLite stores for the tables. Every
// operation runs inside the caller's transaction; the caller runs the upkeep around node changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/fts/fts_catalogue.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::fts {

using sqlite::Connection;

// `text` in double quotes with each double quote inside doubled, so it can never end its quotes early. This
// quotes table and column names (read back from the file, they may hold any character; names the system
// creates never hold a quote) and makes a search needle one FTS5 phrase.
std::string fts_quoted(std::string_view text);

// The statement that creates the single-property table `table` of the given kind, as SQLite stores it.
std::string single_property_table_sql(std::string_view table, FtsTokenizerKind kind);

// Creates a single-property table of the given kind and fills it with the label's string values. Refused with
// `IndexExists` when the pair has a single-property table (either form) or another index covers it.
[[nodiscard]] Status create_fulltext_index_impl(Connection& conn, std::string_view label, std::string_view property,
                                                FtsTokenizerKind kind);

// Creates the next multi-property word table of the label ("node_fts_multi_{label}_{n}", the lowest free n
// from 1) and fills it. Refusals, in this order: `InvalidIndex` for an empty list and for a property named
// twice; `IndexExists` for a property that another full-text index already covers; then the name rule for the
// properties and the label.
[[nodiscard]] Status create_fulltext_index_word_multi(Connection& conn, std::string_view label,
                                                      std::span<const std::string> properties);

// Drops the single-property table of the pair (either form). `IndexNotFound` when there is none; a pair
// covered only by a multi-property index is not droppable.
[[nodiscard]] Status drop_fulltext_index(Connection& conn, std::string_view label, std::string_view property);

// Every full-text index of the file, in the order of the schema table.
[[nodiscard]] Result<std::vector<FtsIndexInfo>> list_all_fulltext_indexes(Connection& conn);

// The kind of the first listed index of the label whose properties include the property; `IndexNotFound`
// ("no fulltext index covers this (label, property)") when there is none. Names are not checked.
[[nodiscard]] Result<FtsTokenizerKind> fts_tokenizer_kind(Connection& conn, std::string_view label,
                                                          std::string_view property);

// The single-property table of the pair: the current form when it exists, else the older form when that
// exists, else the current form (which does not exist). Checks the names first.
[[nodiscard]] Result<std::string> resolve_fts_table(Connection& conn, std::string_view label,
                                                    std::string_view property);

// True when the schema table lists a table of exactly this name.
[[nodiscard]] Result<bool> fts_table_exists(Connection& conn, std::string_view table);

// Brings the node's rows in every full-text index of its labels up to date with `new_properties`.
// `old_properties` is the map before the write, or null for a new node and after a label was added. An index
// whose texts did not change is not written.
[[nodiscard]] Status update_fts_for_node(Connection& conn, types::NodeId id, std::span<const std::string> labels,
                                         const types::PropertyMap* old_properties,
                                         const types::PropertyMap& new_properties);

// The rows of new nodes of one label, for a batch: the label's full-text indexes are looked up once, at open.
// Each add writes what update_fts_for_node writes for a new node of that label alone with an empty old map.
// Rows go one to a statement: a statement inserting several opens a statement journal, at whose start FTS5
// writes the rows it holds in memory as a segment of their own, which would store the table differently.
// Must not outlive the connection; the label's full-text indexes must not change while it lives.
class NewNodeFtsWriter {
  public:
    [[nodiscard]] static Result<NewNodeFtsWriter> open(Connection& conn, std::string_view label);

    [[nodiscard]] Status add(types::NodeId id, const types::PropertyMap& properties);

  private:
    NewNodeFtsWriter(Connection& conn, std::vector<FtsIndexInfo> indexes)
        : conn_(&conn), indexes_(std::move(indexes)) {}

    Connection* conn_;
    std::vector<FtsIndexInfo> indexes_;
};

// Deletes the node's rows from the indexes of `label` in which it holds a string (call before the label or
// the node goes).
[[nodiscard]] Status remove_fts_for_label(Connection& conn, types::NodeId id, std::string_view label,
                                          const types::PropertyMap& properties);

// (node id, BM25 rank; lower is better) of the matching rows of a full-text lookup.
using FtsHits = std::vector<std::pair<std::int64_t, double>>;

// Whether a trigram index can search for `needle` as one phrase: it has at least three characters (a
// shorter phrase holds no trigram and matches no row) and no NUL byte (the FTS5 query parser ends the query
// text at the first one).
bool is_trigram_searchable(std::string_view needle);

// The rows of the pair's single-property index matching `needle` as one quoted string: on a trigram table,
// the rows whose text contains it, ascending by node id. No list at all, and no SQL run, when the needle is not
// trigram-searchable. `IndexNotFound` when the pair has no such table.
[[nodiscard]] Result<std::optional<FtsHits>> fulltext_lookup(Connection& conn, std::string_view label,
                                                             std::string_view property, std::string_view needle);

// Where fulltext_candidate_ids finds its rows: the trigram index's MATCH (the needle must be trigram-searchable),
// or a scan of the texts the index keeps, testing each for holding the needle byte for byte (any needle).
enum class CandidateSource : std::uint8_t { Match, TextScan };

// The ids of the rows of the pair's single-property index whose text holds `needle` (by the trigram index's
// matching, which may also offer texts holding it in another letter case, or byte for byte), ascending, without
// ranks, when there are at most `most` of them; none when there are more (the search stops at the first one past
// `most`), the source is Match and the needle not trigram-searchable, or the source is TextScan and the table
// keeps no copy of its texts. `IndexNotFound` when the pair has no such table.
[[nodiscard]] Result<std::optional<std::vector<std::int64_t>>> fulltext_candidate_ids(
    Connection& conn, std::string_view label, std::string_view property, std::string_view needle,
    CandidateSource source, std::size_t most);

}  // namespace quillmere::storage::fts
