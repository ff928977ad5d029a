// A property's values for many nodes from one pass over its index: the index found among the labels' indexes,
// the label's members read so that ids without a stored node of the label are told apart, then every entry
// decoded and given to the node it names.
#include "cypher/executor/expansion/indexed_keys.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/entry_scan.h"
#include "storage/index/index.h"
#include "storage/node/label_members.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using types::Value;

// Positions of ids at or below this many per wanted id are kept in a table by id; sparser ids are searched.
constexpr std::uint64_t kDenseFactor = 8;

// The position of each wanted id: by a table indexed by id where the ids are dense, else by binary search.
class Positions {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit Positions(std::span<const std::uint64_t> ids) : ids_(ids) {
        if (!ids.empty() && ids.back() / kDenseFactor <= ids.size()) {
            by_id_.assign(ids.back() + 1, 0);
            for (std::size_t position = 0; position < ids.size(); ++position) {
                by_id_[ids[position]] = static_cast<std::uint32_t>(position + 1);
            }
        }
    }
    // Bytes the table by id of `ids` takes.
    static std::uint64_t bytes_for(std::span<const std::uint64_t> ids) {
        if (ids.empty() || ids.back() / kDenseFactor > ids.size()) return 0;
        return (ids.back() + 1) * sizeof(std::uint32_t);
    }

    std::size_t of(std::uint64_t id) const {
        if (!by_id_.empty()) return id < by_id_.size() && by_id_[id] != 0 ? by_id_[id] - 1 : kNone;
        const auto found = std::lower_bound(ids_.begin(), ids_.end(), id);
        return found != ids_.end() && *found == id ? static_cast<std::size_t>(found - ids_.begin()) : kNone;
    }

  private:
    std::span<const std::uint64_t> ids_;
    std::vector<std::uint32_t> by_id_;  // position + 1; 0 for an id not wanted
};

// The label of `labels` with an index of `property` alone, and that index's table; none without one.
Result<std::optional<std::pair<std::string_view, std::string>>> find_index(storage::sqlite::Connection& conn,
                                                                           std::span<const std::string_view> labels,
                                                                           std::string_view property) {
    for (const std::string_view label : labels) {
        QM_ASSIGN_OR_RETURN(const std::vector<storage::index::IndexInfo> indexes,
                            storage::index::list_indexes_for_label(conn, label));
        for (const storage::index::IndexInfo& index : indexes) {
            if (index.properties.size() != 1 || index.properties.front() != property) continue;
            QM_ASSIGN_OR_RETURN(std::string table,
                                storage::index::resolve_index_table(conn, label, index.properties));
            return std::optional<std::pair<std::string_view, std::string>>(std::pair{label, std::move(table)});
        }
    }
    return std::optional<std::pair<std::string_view, std::string>>();
}

}  // namespace

Result<bool> visit_indexed_keys(storage::sqlite::Connection& conn, std::span<const std::string_view> labels,
                                std::string_view property, std::span<const std::uint64_t> ids,
                                types::HeldMemory& held, const IndexedKeyVisit& visit) {
    using Kind = IndexedKey::Kind;
    QM_ASSIGN_OR_RETURN(const auto index, find_index(conn, labels, property));
    if (!index) return false;
    QM_ASSIGN_OR_RETURN(const std::shared_ptr<const storage::node::LabelMembers> kept,
                        storage::node::kept_label_members_listed(conn, index->first, &held));
    const storage::node::LabelMembers& members = *kept;
    QM_TRY(held.grow((ids.size() + 7) / 8 + Positions::bytes_for(ids)));
    const Positions positions(ids);
    std::vector<bool> is_listed(ids.size());

    bool is_exact = true;
    Status failed = ok_status();
    bool is_malformed = false;
    IndexedKey key;
    QM_TRY(storage::index::visit_index_entries(
        conn, index->second, is_malformed, [&](types::NodeId id, std::span<const std::uint8_t> encoded) {
            const std::size_t position = positions.of(id.value);
            if (position == Positions::kNone) return true;
            // An entry of a node that is no stored member names a node the rows would not give, and a second
            // entry of a node a value the row does not hold: the index is not what the rows hold.
            if (is_listed[position] || !members.contains(id.value)) {
                is_exact = false;
                return false;
            }
            is_listed[position] = true;
            if (const std::optional<std::int64_t> number = storage::encoding::decode_written_integer(encoded)) {
                key.kind = Kind::Integer;
                key.integer = *number;
                failed = visit(position, key);
                return failed.ok();
            }
            storage::encoding::Reader reader(encoded);
            Result<Value> value = storage::encoding::read_value(reader);
            // An integer in another form would not stand beside the entries of its equals.
            if (!value.ok() || reader.remaining() != 0 || value->if_i64() != nullptr) {
                is_exact = false;
                return false;
            }
            failed = held.grow(types::value_bytes(*value));
            if (!failed.ok()) return false;
            key.kind = Kind::Other;
            key.other = std::move(value).value();
            failed = visit(position, key);
            return failed.ok();
        }));
    QM_TRY(failed);
    if (is_malformed || !is_exact) return false;
    for (std::size_t position = 0; position < ids.size(); ++position) {
        if ((position & 4095) == 0) QM_TRY(conn.poll_interrupt());
        if (is_listed[position]) continue;
        // A stored node of the label without an entry holds no value of the property.
        key.kind = members.contains(ids[position]) ? Kind::Null : Kind::NoNode;
        QM_TRY(visit(position, key));
    }
    return true;
}

}  // namespace quillmere::cypher::executor::expansion
