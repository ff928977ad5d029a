// What the writing operators share: the layout of the records a write keeps (which slots a
// row shows, the slots of each variable it updates), reading a variable's target from those slots, writing a
// change back into them, and the input a write takes a part at a time. Every slot is found when the
// operator is built; a row is never read by name except by the general evaluator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_target.h"
#include "cypher/record/record_view.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

// The records of one schema as the writes read them. A Null under "v.x" where the record holds a value under v
// (a property the entity lacked when it was read, the entity slots of a variable bound to a plain value) stands
// for no field: a property read then asks storage, which a write earlier in the statement may have changed.
class WriteLayout {
  public:
    // `schema` is borrowed and must outlive the layout.
    explicit WriteLayout(const record::RecordSchema& schema);

    const record::RecordSchema& schema() const { return *schema_; }
    // The value at `slot` when the record shows it (see above), else nullptr; nullptr for no slot.
    const types::Value* shown(const record::Record& record, std::optional<record::SlotId> slot) const;

    // Fills every "v.__entity" slot that shows nothing while v holds a value with the entity the record
    // flattens under v (record::build_compound_binding), as a row rebuilt from its fields would hold it.
    void fill_entities(record::Record& record) const;

  private:
    const record::RecordSchema* schema_;
    std::vector<std::pair<record::SlotId, record::SlotId>> entities_;  // ("v.__entity", v)
};

// A record seen by name through a layout, for the general evaluator: what the layout does not show is absent.
// Borrows both; they must outlive the view.
class WriteRowView final : public record::RecordView {
  public:
    WriteRowView(const WriteLayout& layout, const record::Record& record) : layout_(layout), record_(record) {}
    const types::Value* get(std::string_view name) const override;
    void for_each_field(record::FieldVisitor visit) const override;

  private:
    const WriteLayout& layout_;
    const record::Record& record_;
};

// The target of the variable of `slots` in `record`, read from the slots the layout shows, first rule that applies:
// 1. "v.__src" and "v.__dst" hold integers and "v.__type" a string: that relationship, its sequence number the
//    integer under "v.__edge_seq" when there is one, else the hidden number of an `Edge` value under "v";
// 2. "v.__id" holds an integer: the node with that id (the form every operator binds a node in);
// 3. "v" holds a `Node` value: that node; an `Edge` value: that relationship, with the value's hidden number when
//    it has one (entities that arrive through an expression: a list element, a map value, a function's result);
// 4. otherwise nothing: "v" missing or null, or a value of another kind (which check_update_target refuses).
//    A bare integer under "v" is a value like any other, never a node id.
// Reads the record only; never fails. A sequence number is the record's signed integer read back as its 64 bits.
Target resolve_target(const WriteLayout& layout, const record::VariableLayout& slots,
                      const record::Record& record);
// Ok when an update may act on the variable, given `target`, what resolve_target found for it: an entity, or "v"
// missing or null. Otherwise TypeError/InvalidArgumentType "Type mismatch: expected Node or Relationship for `v`
// but was T".
[[nodiscard]] Status check_update_target(const WriteLayout& layout, const record::VariableLayout& slots,
                                         const record::Record& record, const Target& target);
// The variable as a pattern node: Unbound when the record shows neither "v" nor a node under "v.__id", Null when
// it holds null, Node for a node (rules 2 and 3 above). A relationship or any other value fails with
// TypeError/InvalidArgumentType "Type mismatch: expected Node for `v` but was T".
[[nodiscard]] Result<RowNode> resolve_pattern_node(const WriteLayout& layout,
                                                   const record::VariableLayout& slots,
                                                          const record::Record& record);

// Writes a change into the variable's slots, so later clauses read the state after it: a property (null: no field; a
// bookkeeping name or a key without a slot is left alone), a property map before and after, the label slots
// after `change` is applied to a label list the record shows (one that shows none keeps its slots), and the
// stored state of an entity the variable holds as a value (executor::write::refreshed_entity; fails only on a storage
// failure).
void set_property_slot(const record::VariableLayout& slots, record::Record& record, std::string_view key,
                       types::Value value);
void rebind_property_slots(const record::VariableLayout& slots, record::Record& record,
                           const PropertyChange& change);
template <class Change>
void rebind_label_slots(const WriteLayout& layout, const record::VariableLayout& slots, record::Record& record,
                        Change change) {
    const types::Value* current = layout.shown(record, slots.labels);
    if (current == nullptr || current->if_list() == nullptr) return;
    types::List labels = *current->if_list();
    change(labels);
    if (slots.label) record[*slots.label] = types::Value(joined_row_labels(labels));
    record[*slots.labels] = types::Value(std::move(labels));
}
[[nodiscard]] Status refresh_entity_slot(storage::sqlite::Connection& conn, const record::VariableLayout& slots,
                                         record::Record& record);

// Writes relationship `edge`, stored under number `seq`, into the variable's slots as a read operator binds a
// matched one: the variable holds its type; its properties (a slot of a key it lacks is left alone), ends, type and
// number go to their slots, and the whole relationship where the schema keeps it.
void fill_edge_slots(const record::VariableLayout& slots, const types::Edge& edge, std::int64_t seq,
                     record::Record& record);

// The records a write hands on once it has run over its whole input, charged to the query's memory until each is
// handed on.
class HeldRecords {
  public:
    explicit HeldRecords(types::MemoryBudget* budget) : held_(budget) {}

    // Keeps `record` to hand on; on failure (the budget) nothing is kept.
    [[nodiscard]] Status push(record::Record record) {
        QM_TRY(held_.grow_values(record));
        records_.push_back(std::move(record));
        return ok_status();
    }
    std::vector<record::Record>& records() { return records_; }
    // The next record kept, or none once all were handed on (then nothing is held).
    RowStep next() {
        if (next_ == records_.size()) {
            clear();
            return std::optional<record::Record>();
        }
        return std::optional<record::Record>(std::move(records_[next_++]));
    }
    void clear() {
        records_.clear();
        next_ = 0;
        held_.reset();
    }

  private:
    types::HeldMemory held_;
    std::vector<record::Record> records_;
    std::size_t next_ = 0;
};

// The input of a write taken a part at a time. Each record is charged to state.memory until the holder drops it.
// Fails with the input's error or the budget's.
class DrainedInput {
  public:
    explicit DrainedInput(executor::QueryState& state) : held_(&state.memory) {}
    // Drops the records held and reads more, until they hold `bytes` or more; false once the input is done.
    [[nodiscard]] Result<bool> read_next(Operator& input, std::uint64_t bytes);
    std::vector<record::Record>& records() { return records_; }

  private:
    std::vector<record::Record> records_;
    types::HeldMemory held_;
};

}  // namespace quillmere::cypher::executor::writes
