// Stored nodes into slot records, and records of one schema into another's layout. A node is written into a slot
// record either from a decoded node or straight from its stored bytes, filling only the slots the schema names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// A row binding nothing, for what is evaluated at the head of a plan or before any row (a lookup's key, a walk's
// literal inline properties). Immutable and shared by every thread.
const record::RecordView& no_bindings();

// Where each slot of `from` goes in `to`: the slot of the same name, or nothing when `to` lacks the name.
std::vector<std::optional<record::SlotId>> slot_map(const record::RecordSchema& from,
                                                    const record::RecordSchema& to);
// Copies each value of `from` to its slot in `to` (as wide as the target schema) under `map` (from slot_map).
void copy_mapped(const record::Record& from, std::span<const std::optional<record::SlotId>> map,
                 record::Record& to);

// A record of `schema` holding the node's row keys under `variable` where the schema has them: the id (as the
// variable and "v.__id"), "v.__label", "v.__labels" and "v.k" for each property. Properties whose names are the
// row's own bookkeeping (record::is_reserved_property) are not copied, so they cannot pass for it. Null elsewhere.
record::Record node_to_slot_record(const types::Node& node, std::string_view variable,
                                   const record::RecordSchema& schema);

// The whole value of a node exactly as a row that flattens every property rebuilds it
// (record::build_compound_binding): the labels in order and the properties but the hidden ones
// (record::is_hidden_property). For the "v.__entity" slot (record::kEntityKey).
types::Value node_entity(types::NodeId id, std::span<const std::string> labels, types::PropertyMap properties);
types::Value node_entity(const types::Node& node);

// The same for a relationship: ends, type and the properties but the hidden ones; `seq` is the stored
// sequence number the row carries beside it ("v.__edge_seq"), if any. An expansion that binds a relationship
// variable used whole fills its "v.__entity" slot with this.
types::Value edge_entity(const types::Edge& edge, std::optional<std::int64_t> seq);

// The slots of one node variable in a schema, worked out once per operator, for filling records of many nodes.
// Where the schema has the variable's "v.__entity" slot (the plan uses it whole), every property is decoded and
// that slot receives node_entity.
class NodeSlots {
  public:
    NodeSlots(const record::RecordSchema& schema, std::string_view variable)
        : NodeSlots(record::variable_layout(schema, variable)) {}
    explicit NodeSlots(record::VariableLayout layout) : layout_(std::move(layout)) {}

    // Writes node `id` into `record` (already as wide as the schema) from its stored record bytes: the labels are
    // read (kept only when a label slot, the entity or `required_label` wants them; otherwise checked as read and
    // dropped), a property the schema names is decoded into its slot (a key stored twice keeps its later value) and
    // every other property is skipped undecoded. Accepts every form of stored record the node reader takes.
    // With a `required_label`, a node without that label is not written and the result is false. Fails with the
    // reader's Serialization error; `record` may then be partly written.
    [[nodiscard]] Result<bool> fill_from_bytes(types::NodeId id, std::span<const std::uint8_t> bytes,
                                               record::Record& record, std::string_view required_label = {}) const;

    // The writes fill_from_bytes (without a required label) makes for node `id`, as (slot, value) in the order
    // it makes them, into `writes` (cleared first): applied in order to a record they leave it as that call
    // would. For callers that keep a node's slots to write them again. Fails as fill_from_bytes does.
    [[nodiscard]] Status decode_writes(types::NodeId id, std::span<const std::uint8_t> bytes,
                                       std::vector<std::pair<record::SlotId, types::Value>>& writes) const;

    // The same from a decoded node.
    void fill_from_node(const types::Node& node, record::Record& record) const;

    // From now on leaves the "v.__label" and "v.__labels" slots as the record had them: for a caller whose
    // readers read neither (the labels are then read only for the entity or a required label).
    void leave_label_slots() {
        layout_.label.reset();
        layout_.labels.reset();
    }

    // Writes only node `id` into `record`: the variable and "v.__id", where the schema has them.
    void fill_id(types::NodeId id, record::Record& record) const;
    // Writes node `id` into `record` from its stored label column (its labels joined by ':', as stored beside the
    // record: labels hold no ':', so the column splits back into them), as fill_from_bytes would from its record.
    // Precondition: !names_properties(), so that nothing else of the record is wanted.
    void fill_from_label_column(types::NodeId id, std::string_view column, record::Record& record) const;
    // The writes fill_from_label_column makes, as decode_writes gives those of fill_from_bytes.
    void label_column_writes(types::NodeId id, std::string_view column,
                             std::vector<std::pair<record::SlotId, types::Value>>& writes) const;
    // True when the schema names a property of the variable.
    bool names_properties() const { return !layout_.properties.empty() || layout_.entity.has_value(); }
    // True when filling a record reads the stored record: the schema names a property or the labels.
    bool reads_record() const { return names_properties() || reads_labels(); }
    // True when the schema names the labels ("v.__label" or "v.__labels").
    bool reads_labels() const { return layout_.label.has_value() || layout_.labels.has_value(); }
    // True when the one thing filling a record reads from the stored record is property `key`.
    bool reads_only_property(std::string_view key) const {
        return !layout_.entity && !layout_.label && !layout_.labels && layout_.properties.size() == 1 &&
               layout_.properties.front().first == key;
    }

    // The slot of property `key`, or nothing when the schema does not name it (or names the row's own keys).
    std::optional<record::SlotId> property_slot(std::string_view key) const { return layout_.property(key); }

  private:
    // The decoding both fill_from_bytes and decode_writes run: hands each write to `write(slot, value)`.
    template <typename Write>
    Result<bool> decode(types::NodeId id, std::span<const std::uint8_t> bytes, std::string_view required_label,
                        Write&& write) const;
    // What fill_from_label_column and label_column_writes write, handed to `write(slot, value)`.
    template <typename Write>
    void from_label_column(types::NodeId id, std::string_view column, Write&& write) const;
    // decode's reading of a record in the store's own form, its properties picked (pick_properties): the labels
    // into `labels` where a slot keeps them, the property writes made, and whether the node has the required
    // label (a node without it gets no writes); none where the record is in another form or damaged, for the
    // general walk to read.
    template <typename Write>
    std::optional<bool> decode_picked(std::span<const std::uint8_t> bytes, std::string_view required_label,
                                      std::vector<std::string>& labels, Write& write) const;

    record::VariableLayout layout_;
};

}  // namespace quillmere::cypher::executor
