// VariableLayout: the slots one variable holds in a record layout, worked out once from its RecordSchema. A node
// or relationship variable is flattened into a row as its own column "v" beside bookkeeping columns ("v.__id",
// "v.__src", ...) and the property columns the plan reads ("v.k"); this is the one place that knows those names.
// Operators take a layout when they are built and address the row by its slots, never by a column name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/slot_record.h"

namespace quillmere::cypher::record {

struct VariableLayout {
    std::string name;
    std::optional<SlotId> own;      // "v": the node id, the relationship type, or the value bound
    std::optional<SlotId> id;       // a node's id
    std::optional<SlotId> label;    // a node's labels joined by ':'
    std::optional<SlotId> labels;   // a node's labels as a list
    std::optional<SlotId> src;      // a relationship's start node id
    std::optional<SlotId> dst;      // a relationship's end node id
    std::optional<SlotId> type;     // a relationship's type
    std::optional<SlotId> seq;      // a relationship's stored sequence number
    std::optional<SlotId> entity;   // the whole node or relationship value (record::kEntityKey)
    std::optional<SlotId> deleted;  // the mark of an entity deleted earlier in the statement
    // The property columns "v.k" (k no bookkeeping name, record::is_reserved_property), by ascending key.
    std::vector<std::pair<std::string, SlotId>> properties;

    // The slot of property `key`, or nothing.
    std::optional<SlotId> property(std::string_view key) const;
    // True when a bookkeeping column of an entity (id, labels, relationship start or whole value) has a slot, so
    // the record may carry the variable as flattened fields rather than as a value under "v".
    bool has_entity_fields() const { return id || label || labels || entity || src; }
};

// The layout of `variable` in `schema`: every slot it has there (none when the schema holds nothing of it).
VariableLayout variable_layout(const RecordSchema& schema, std::string_view variable);

// How many layouts variable_layout has worked out in this process, by every thread: a count for tests that check
// what a run lays out afresh. Never fails.
std::uint64_t layouts_worked_out();

// The layouts of the variables of one record layout, each worked out the first time an operator asks for it and
// kept, so that a plan run again works out none and a wide record costs only the variables its operators read
// (every operator of a chain of clauses has a record wider than the one below it). Any thread may read it.
class VariableLayouts {
  public:
    VariableLayouts() = default;
    // The layouts of `schema`'s variables: of each of its names and of each name's part before any of its dots
    // (a schema holding "v.k" holds something of "v"). No other name has a slot there.
    explicit VariableLayouts(const RecordSchema& schema) : schema_(schema) {}

    // What variable_layout(schema, variable) gives: the layout worked out, or one with no slot for a name the
    // schema holds nothing of. The reference stays valid as long as this object.
    const VariableLayout& of(std::string_view variable) const;

  private:
    RecordSchema schema_;
    mutable std::mutex mutex_;
    // By name; null for a name the schema holds nothing of.
    mutable std::map<std::string, std::unique_ptr<VariableLayout>, std::less<>> layouts_;
    VariableLayout none_;  // the layout of a variable without slots (its name left empty)
};

// The bookkeeping fields of a variable, by the column "v.<key>" each is flattened to.
enum class Field : std::uint8_t { Id, Label, Labels, Src, Dst, Type, Seq, Entity, Deleted };

// The key after "v." of `field` ("__id" for Field::Id), for a row read by name (RecordView::get_field).
std::string_view field_key(Field field);
// The column of `field` of `variable` ("v.__id"), for a layout being built (RecordSchema::add).
std::string field_name(std::string_view variable, Field field);
// The variable whose `field` column `name` is ("v" for "v.__src" and Field::Src; "" for ".__src"), or nothing for
// any other name.
// The view points into `name`.
std::optional<std::string_view> variable_of_field(std::string_view name, Field field);

// True when property `key` is hidden from an entity rebuilt from the row: a name beginning with "__", which a
// stored entity's value leaves out.
inline bool is_hidden_property(std::string_view key) { return key.size() >= 2 && key.starts_with("__"); }

}  // namespace quillmere::cypher::record
