// MERGE as an operator of the slot engine: per input record the pattern is found or created, then its ON MATCH
// or ON CREATE items run, and the record goes on with the merged entities bound. As a statement's first clause it
// reads one empty record and yields exactly one; after other clauses it yields a record per match of each input
// record. Each record's search sees what the records before it created, while what MERGE creates never feeds its
// own input: at the root of a plan, an input that reads nothing MERGE may write (planner/input_reads.h: nothing of the
// store, or nodes alone where MERGE changes relationships only) has its records merged as they come; any other
// input is read whole before the first merge, and each of its records reads afresh what the merges before it changed
// (row_refresh.h). Below the root every record is merged before the first is handed on, and each shows the store as
// the clause left it, so the clauses above see the clause done.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/writes/indexed_node_creator.h"
#include "cypher/executor/writes/merge_items.h"
#include "cypher/executor/writes/merge_search.h"
#include "cypher/executor/writes/row_refresh.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/input_reads.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::writes {

// The MERGE operator of `op` (a Merge, with its searches planned: physical::SubplanPlan of the
// ir::Subplan::Form::Match and WideMatch subplans) over its built `input`. `op`, `ctx` and `state` are borrowed and
// must outlive the iterator.
[[nodiscard]] Result<OperatorPtr> build_merge(storage::sqlite::Connection& conn, const physical::Op& op,
                                              OperatorPtr input, const executor::ExecContext& ctx,
                                              executor::QueryState& state);

struct MergeSearch;

// How many times a MERGE operator has built one of its searches' operator trees, in this process, by every
// thread: a count for tests that check a tree is built once per operator, not per record.
std::uint64_t merge_searches_built();

class Merge final : public Operator {
  public:
    // What one MERGE operator runs: its pattern and items, and whether it is its statement's first clause (which
    // merges the first match only and refuses shapes the planner never builds as an internal fault).
    struct Spec {
        const ast::Pattern* pattern;
        std::span<const ast::SetItem> on_create;
        std::span<const ast::SetItem> on_match;
        bool merges_first_match;
        // Whether the operator is the root of a writing plan, whose records nothing reads.
        bool is_drained_root;
        // What the input reads of the store.
        planner::InputReads input_reads;
        // The searches of the pattern, planned with the statement: for the values `=` finds, and for the others
        // (null: the pattern's values are all of the first kind).
        const physical::SubplanPlan* match;
        const physical::SubplanPlan* wide_match;
    };

    Merge(OperatorPtr input, const Spec& spec, record::RecordSchema schema,
          storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state);
    Merge(const Merge&) = delete;  // the bound expressions point into its schema
    Merge& operator=(const Merge&) = delete;
    ~Merge() override;

    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // Starts over at the next pull, merging the rewound input's records again; the pattern's shape stays settled.
    void rewind() override;
    // Below the root, every record is merged and brought up to date at the first pull, and nothing below runs
    // after that.
    std::optional<std::uint64_t> rows_current_as_of() const override { return current_as_of_; }

  private:
    // A pattern property map bound to the input's slots, in the pattern's key order.
    using BoundProperties = std::vector<std::pair<std::string, BoundExpr>>;

    // Checks the pattern's shape (also when the input is empty), after reading the input whole unless it streams
    // (whose errors still come first), and below the root merges every record.
    [[nodiscard]] Status start();
    [[nodiscard]] Status settle_shape();
    // Whether the pattern is a relationship between two nodes the input binds and the items change only the
    // relationship, so that the operator changes no node.
    bool changes_relationships_only() const;
    // The next input record: pulled from the input when it streams, else the next one read at the start.
    [[nodiscard]] RowStep next_input();
    // Merges the pattern for one input record, appending the records it yields to pending_.
    [[nodiscard]] Status merge_record(const record::Record& in);
    // Appends a record of the output, current as the store is now.
    void push_pending(record::Record record);
    [[nodiscard]] Status merge_node(const record::Record& in);
    [[nodiscard]] Status merge_relationship(const record::Record& in);
    // The values of the map of the pattern element at `element` for record `in`, kept in evaluated_ too.
    [[nodiscard]] Result<types::PropertyMap> evaluate(std::size_t element, const record::Record& in);
    // The nodes of the node form matching `properties` for record `in`, what the creator holds written first
    // where the search could meet it.
    [[nodiscard]] Result<std::vector<types::Node>> find_nodes(const record::Record& in,
                                                              const types::PropertyMap& properties);
    // The matches of the relationship form for record `in`: those the search yields whose unbound ends and
    // relationship hold the very values of `properties`, ordered by their ends in written order, then by
    // whether the relationship leaves the first end (first) or reaches it, then by sequence number, whichever
    // node the search starts from.
    [[nodiscard]] Result<std::vector<PatternMatch>> find_relationships(
        const record::Record& in, std::optional<types::NodeId> first_bound,
        std::optional<types::NodeId> last_bound, const PatternProperties& properties);
    // The search: the pattern's read plan, or, `is_wide` (for values `=` cannot find), the one without the
    // property maps; its operator tree built at its first use, then rewound; either way opened on record `in`,
    // its argument holding the key values evaluated last (evaluated_).
    [[nodiscard]] Result<MergeSearch*> open_search(const record::Record& in, bool is_wide);
    // Creates the node of the node form, with its index and full-text entries; the node as stored.
    [[nodiscard]] Result<types::Node> create_node(types::PropertyMap properties);
    // Writes the node rows and index entries the creator holds.
    [[nodiscard]] Status write_held();
    // Writes what the creator holds and its counters, after the last record.
    [[nodiscard]] Status finish_writes();
    // Binds node `id` as stored now into `record` (under `slots`), reading it unless `known` holds it (which is
    // then moved from).
    [[nodiscard]] Result<types::Node> bind_stored_node(types::NodeId id, std::optional<types::Node>& known,
                                                       const std::optional<EntitySlots>& slots,
                                                       record::Record& record);

    OperatorPtr input_;
    Spec spec_;
    record::RecordSchema schema_;
    storage::sqlite::Connection& conn_;
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    executor::writes::WriteLog& writes_;  // the statement's, borrowed from the context
    types::MemoryBudget& memory_;  // the query's, which the log's entries are charged to
    WriteLayout input_layout_;
    RowRefresh input_refresh_;
    RowRefresh refresh_;
    eval::EvalContext ectx_;
    std::vector<std::optional<record::SlotId>> input_map_;
    MergeItems on_create_;
    MergeItems on_match_;

    const ast::NodePattern* first_ = nullptr;  // the node of the node form; the first end of the other
    const ast::RelPattern* rel_ = nullptr;
    const ast::NodePattern* last_ = nullptr;
    // Per pattern element (the first node, the relationship, the last node): its map bound to the input, and the
    // values evaluated for the current record in the map's key order, which the search's argument takes.
    std::array<BoundProperties, 3> properties_;
    std::array<std::vector<types::Value>, 3> evaluated_;
    std::optional<EntitySlots> first_slots_, last_slots_, rel_slots_;
    record::VariableLayout first_in_, last_in_;  // after other clauses, the relationship form's ends in the input
    std::optional<record::SlotId> path_slot_;
    // The search: the pattern's read plan run per record as the right side of an apply, its operator tree built
    // once and rewound for every record after the first.
    std::unique_ptr<MergeSearch> search_;
    std::unique_ptr<MergeSearch> wide_search_;  // without the property maps, built when first needed
    // Whether the ON CREATE items of the node form go into the new node's properties before it is stored, which
    // saves writing its record twice.
    bool is_create_folded_ = false;
    // The node form at the root of a writing plan creates through this, which writes the id and label counters
    // once, when the input is done: nothing above the operator creates nodes or reads counters meanwhile.
    std::optional<IndexedNodeCreator> creator_;
    // Whether the creator may hold the rows and index entries it makes until a search could meet them: nothing
    // the operator evaluates reads the store beyond the nodes its input binds and the ones it finds, so only the
    // search through the index could see a held node. Settled at start(); the holding begins when the search
    // turns out to go through an index.
    bool may_hold_ = false;
    bool is_holding_ = false;
    // The search index's keys of the held nodes (as chars), which a search whose range holds one must not miss.
    std::set<std::string, std::less<>> held_keys_;
    storage::index::KeyBytes prefix_;  // an encoded value or key, kept for its capacity

    bool is_started_ = false;
    bool is_shape_settled_ = false;
    bool streams_ = false;  // whether the input's records are merged as they come
    std::vector<record::Record> inputs_;  // the input read whole, when it does not stream
    std::uint64_t inputs_since_ = 0;         // the write log's count when the input was read
    std::optional<std::uint64_t> current_as_of_;  // once merged below the root: rows_current_as_of
    std::size_t next_input_ = 0;
    // The records to hand on, in order: those of the current input record, or below the root those of all.
    std::vector<record::Record> pending_;
    std::vector<std::uint64_t> pending_since_;  // per pending record, the write log's count when it was current
    std::size_t next_pending_ = 0;
    types::HeldMemory held_;  // the charge for the records merged below the root, until they are handed on
};

}  // namespace quillmere::cypher::executor::writes
