// The property-index lookup as a slot source: ids pulled from the index as they are needed, each with its
// node's stored record, so a LIMIT above stops the reading. The same iterator serves every opening of an Apply's
// right side, each for its own argument row, keeping its statement texts, cursors and buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "storage/index/entry_cursor.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::sources {

// The nodes the lookup finds that carry its label, in the order executor::read::IndexIdStream gives them (an index
// entry of a node without the label, which index upkeep never writes, is passed over), filtered by the lookup's
// residual; nothing before the first open(). A lookup that seeks each element of a list gives the nodes of each
// element in list order, a node that an earlier element found passed over. A node row the stream did not read with its id is read by key. Errors when
// pulled: storage's, the record reader's, NodeNotFound for an index entry without a node row, the stream's, and the
// residual's. Parameter keys and the residual read the parameters of `ctx` (and the pattern cache of `state`). `conn`,
// `lookup`, `ctx`, `state` and `budget` (what the stream holds for keys whose forms cannot be listed is charged to it;
// null: counted nowhere) must outlive the iterator.
class IndexLookup final : public Operator {
  public:
    // `layouts` are those of `schema` (borrowed; they must outlive the iterator). With `argument` (borrowed; null:
    // none), the schema of the records the lookup is opened over (open): a key that is a variable of it is read
    // from its slot.
    IndexLookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                record::RecordSchema schema, const record::VariableLayouts& layouts,
                const executor::ExecContext& ctx, executor::QueryState& state, types::MemoryBudget* budget,
                const record::RecordSchema* argument = nullptr);

    // Starts the lookup over for `argument` (the record it runs for, an Apply's argument, of the argument schema
    // given at construction, read only during the call; null at the head of a plan, where expression keys read
    // literals and parameters alone). The keys are resolved now: a key that is a variable of the argument is its
    // value there, as evaluating it would give, without evaluating; a missing parameter fails here, and so does a
    // key the index cannot encode. Storage is read from the first pull.
    [[nodiscard]] Status open(const record::Record* argument);

    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // From now on leaves the node's "v.__label" and "v.__labels" slots empty: nothing above reads them. The
    // labels are still read for the lookup's own label test.
    void leave_label_slots() { slots_.leave_label_slots(); }
    // The next pull opens the lookup again without a row (as at the head of a plan); an Apply's right side opens
    // it for each argument itself.
    void rewind() override {
        is_reopened_ = true;
    }

  private:
    // Opens the stream on the keys resolved into key_values_; for a lookup that seeks each element, on the first
    // element of its list.
    Status open_stream();
    // The next id of the stream, going on to the next element of a list where one seeks each, ids found before
    // passed over.
    Result<std::optional<types::NodeId>> next_id(IndexIdStream::NodeRow& row);

    // Writes node `id` from `row` (its stored row, or none when it has no row) into a record; none when the node
    // lacks the label or the record fails the residual.
    Result<std::optional<record::Record>> node_record(types::NodeId id,
                                                      std::optional<std::span<const std::uint8_t>> row);

    storage::sqlite::Connection& conn_;
    const ir::IndexLookup& lookup_;
    record::RecordSchema schema_;
    NodeSlots slots_;
    eval::EvalContext ectx_;
    std::optional<BoundPredicate> residual_;
    const record::RecordSchema* argument_;                  // null: the lookup is not opened over records
    std::vector<std::optional<record::SlotId>> key_slots_;  // per key: the argument slot it reads, if a variable
    std::vector<types::Value> key_values_;                  // the keys of the opening under way, room kept
    IndexIdStream stream_;
    std::vector<types::Value> elements_;          // a list seek's elements that are not null, room kept
    std::size_t element_at_ = 0;                   // the element being sought
    std::unordered_set<std::uint64_t> found_ids_;  // ids given by the list seek's opening under way
    bool is_reopened_ = false;  // rewound: open() again at the next pull
};

// An IndexLookup opened at the head of a plan; with `fills_labels` false it leaves the node's label slots as they
// are (for operators above that read neither). Errors: open()'s.
[[nodiscard]] Result<OperatorPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                                     record::RecordSchema schema,
                                                     const record::VariableLayouts& layouts,
                                                     const executor::ExecContext& ctx,
                                                     executor::QueryState& state,
                                                     types::MemoryBudget* budget,
                                                     bool fills_labels = true);

}  // namespace quillmere::cypher::executor::sources
