// Conversions between slot records, named rows and stored nodes: the bridge between the streaming engine, the
// materialising interpreter and storage. A node is written into a slot record either from a decoded node or
// straight from its stored bytes, filling only the slots the schema names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/named_record.h"
#include "cypher/record/slot_record.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::iter_slot {

// A named row holding, in slot order, every name of the schema with a copy of the value at its slot (Null
// slots included). Fewer values than names is a programming error (InternalError).
record::NamedRecord materialize_named(std::span<const std::string> names, std::span<const types::Value> values);

// A record of the schema: for every name the named row holds, a copy of its value; Null elsewhere. Fields of the
// row outside the schema are left behind.
record_v2::Record named_to_slot(std::span<const std::string> names, const record::NamedRecord& row);

// A record of `schema` holding the node's row keys under `variable` where the schema has them: the id (as the
// variable and "v.__id"), "v.__label", "v.__labels" and "v.k" for each property. Properties whose names are the
// row's own bookkeeping ("__id", "__label", ...) are not copied, so they cannot pass for it. Null elsewhere.
record_v2::Record node_to_slot_record(const types::Node& node, std::string_view variable,
                                      const record_v2::RecordSchema& schema);

// The slots of one node variable in a schema, worked out once per operator, for filling records of many nodes.
class NodeSlots {
  public:
    NodeSlots(const record_v2::RecordSchema& schema, std::string_view variable);

    // Writes node `id` into `record` (already as wide as the schema) from its stored record bytes: the labels are
    // read, a property the schema names is decoded into its slot (a key stored twice keeps its later value) and
    // every other property is skipped undecoded. Accepts every form of stored record the node reader takes.
    // With a `required_label`, a node without that label is not written and the result is false. Fails with the
    // reader's Serialization error; `record` may then be partly written.
    [[nodiscard]] Result<bool> fill_from_bytes(types::NodeId id, std::span<const std::uint8_t> bytes,
                                               record_v2::Record& record, std::string_view required_label = {}) const;

    // The same from a decoded node.
    void fill_from_node(const types::Node& node, record_v2::Record& record) const;

    // Writes only node `id` into `record`: the variable and "v.__id", where the schema has them.
    void fill_id(types::NodeId id, record_v2::Record& record) const;
    // True when the schema names a property of the variable.
    bool names_properties() const { return !properties_.empty(); }

    // The slot of property `key`, or nothing when the schema does not name it (or names the row's own keys).
    std::optional<record_v2::SlotId> property_slot(std::string_view key) const;

  private:
    std::optional<record_v2::SlotId> variable_;
    std::optional<record_v2::SlotId> id_;
    std::optional<record_v2::SlotId> label_;
    std::optional<record_v2::SlotId> labels_;
    std::vector<std::pair<std::string, record_v2::SlotId>> properties_;  // ascending key
};

}  // namespace quillmere::cypher::iter_slot
