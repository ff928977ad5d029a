// MERGE's ON CREATE and ON MATCH items on slot records: each item's slots and value expression are bound when the
// operator is built, then applied to the entity MERGE found or made (or to another node or relationship the record
// binds), with the node's index and full-text upkeep. Unlike the SET clause, values are stored as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/writes/merge_search.h"
#include "cypher/executor/writes/row_refresh.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

// Every slot one variable binds in a schema, for writing a node or a relationship into records of it the way the
// read operators bind them: the variable, its bookkeeping keys and its "v.k" property slots.
class EntitySlots {
  public:
    EntitySlots(const record::RecordSchema& schema, std::string_view variable);

    // Clears every slot of the variable, then writes `node`.
    void bind_node(const types::Node& node, record::Record& record) const;
    // Clears every slot of the variable, then writes the relationship `edge`, its sequence number set
    // (fill_edge_slots).
    void bind_edge(const types::Edge& edge, record::Record& record) const;
    // The variable's own slot, when the schema has it.
    std::optional<record::SlotId> own() const { return layout_.own; }
    const record::VariableLayout& layout() const { return layout_; }

  private:
    record::VariableLayout layout_;
    NodeSlots node_;
    std::vector<record::SlotId> all_;  // the variable and every "v.*" slot
};

// What MERGE found or made and the variable the pattern gave it (none for an unnamed relationship).
struct MergedTarget {
    std::optional<std::string_view> variable;
    EntityTarget target;
};

// What the items keep current while they write: the statement's write log, the refresh of the operator's records,
// and the log's count as of which the record the items run on is current.
struct ItemWrites {
    executor::writes::WriteLog& log;
    types::MemoryBudget& memory;
    const RowRefresh& refresh;
    std::uint64_t since;
};

// One list of items (ON CREATE or ON MATCH) bound to the slots of the operator's output schema.
class MergeItems {
  public:
    // `items` and `schema` are borrowed and must outlive this object.
    MergeItems(std::span<const ast::SetItem> items, const record::RecordSchema& schema);

    // Applies the items in order to `record`, a record of the schema in which the merged entity is bound. Each
    // item acts on the entity its variable names: the merged one, else a node or relationship the record binds; a
    // variable the record holds as null, or a relationship deleted earlier in the statement, is passed over; a
    // variable the record does not bind fails with "unbound variable: {}". Items are evaluated against the record
    // with the item's entity bound as stored before the item; afterwards the entity is bound afresh in `record`
    // (an entity the record holds as a value is read afresh in place), so later items and later clauses see the
    // change. `known`, when given, is a node as stored now (the merged one): it saves the reads of that node and
    // is kept current through every item that writes it, whichever variable names it. Each change is noted in
    // `writes.log`; before each item the record reads afresh what earlier changes left behind in it, and after it
    // the record's other variables bound to the changed entity read it afresh (`writes.since` follows). The first
    // failing item's error ends the list; earlier writes stay in the transaction.
    [[nodiscard]] Status apply(storage::sqlite::Connection& conn, const MergedTarget& merged,
                               std::optional<types::Node>& known, record::Record& record,
                               eval::EvalContext& ectx, ItemWrites& writes);

    bool empty() const { return items_.empty(); }

    // True when every item sets one property of `variable` to a value computed from the record's other
    // variables, parameters and literals alone: evaluating such items never reads the store or `variable`, so
    // applying them to a new node's properties before it is stored leaves what applying them after would.
    bool sets_properties_from_record(std::string_view variable) const;
    // True when every item sets one property of `variable` to a value computed from the record alone, `variable`
    // included: evaluating such items reads no node but those the record binds, and writes only `variable`'s.
    bool sets_properties_locally(std::string_view variable) const;
    // True when every item changes properties of `variable`: no label item, no other variable.
    bool changes_properties_of(std::string_view variable) const;
    // Applies items of that kind, in order, to `properties` (a null value removes the key), each evaluated against
    // `record`. The first failing item's error ends the list.
    [[nodiscard]] Status apply_to_properties(types::PropertyMap& properties, const record::Record& record,
                                             eval::EvalContext& ectx);

  private:
    struct Item {
        const ast::SetItem* item;
        std::string_view variable;
        EntitySlots slots;
        std::optional<BoundExpr> value;  // property and map items
        // For a property item: the labels last written with, and whether an index of them holds the key.
        std::optional<std::pair<std::vector<std::string>, bool>> indexed_for;
    };

    [[nodiscard]] Result<std::optional<EntityTarget>> target_in_record(
        storage::sqlite::Connection& conn, const Item& item, const record::Record& record) const;
    // A property or map item on the node `before` (as stored now), evaluated with it bound; the node afterwards.
    [[nodiscard]] Result<types::Node> apply_to_node(storage::sqlite::Connection& conn, Item& item, bool is_merged,
                                                    const types::Node& before, record::Record& record,
                                                    eval::EvalContext& ectx);
    // Any item on the relationship `edge`, evaluated with it bound as stored now.
    [[nodiscard]] Status apply_to_edge(storage::sqlite::Connection& conn, Item& item, bool is_merged,
                                       const EdgeAddress& edge, record::Record& record,
                                       eval::EvalContext& ectx);
    // The record an item's value is evaluated on, with `bind` having bound the item's entity in it: `record`
    // itself for the merged entity (which the record binds afresh after the item anyway), else a copy, since an
    // entity the record holds as a value keeps its other slots as they are.
    template <class Bind>
    const record::Record& evaluation_record(bool is_merged, record::Record& record, const Bind& bind) {
        if (is_merged) {
            bind(record);
            return record;
        }
        scratch_ = record;
        bind(scratch_);
        return scratch_;
    }
    // Binds the item's entity afresh in `record` after its change.
    [[nodiscard]] Status rebind(storage::sqlite::Connection& conn, const Item& item,
                                const EntityTarget& target, const types::Node* now,
                                record::Record& record) const;

    const WriteLayout layout_;
    std::vector<Item> items_;
    record::Record scratch_;  // a copy of the record with an item's entity bound, kept for its capacity
};

// True when `expr` is built of literals, parameters, variables other than `excluded` (none when it is empty) and
// their properties, and the operators over them: nothing in it reads the store for `excluded`, runs a subquery
// or calls a function.
bool is_record_local(const ast::Expr& expr, std::string_view excluded);

// Sets property `key` of `before`, the node as stored now (null removes it), with the same name check and record
// as storage's own property write, and, when `is_indexed` (a property or full-text index of the node's labels
// holds `key`), moves the node's index and full-text entries; no other entry changes. Returns the node as stored
// afterwards. Reads nothing.
[[nodiscard]] Result<types::Node> set_known_node_property(storage::sqlite::Connection& conn,
                                                          const types::Node& before, std::string_view key,
                                                          types::Value value, bool is_indexed);

}  // namespace quillmere::cypher::executor::writes
