// The leaves of an Apply's right side: the argument leaf, which yields the Apply's current argument record, and
// the node sources, which carry the argument's columns and read the one node the argument binds to their
// variable instead of searching. The right side is built once; the Apply sets the argument and rewinds it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::sources {

// What an Apply hands its right side: the schema of its argument records and the record of the current opening.
// Owned by the Apply at a fixed address; the leaves of the right side hold a pointer to it.
struct ApplyArgument {
    explicit ApplyArgument(record::RecordSchema argument_schema) : schema(std::move(argument_schema)) {}
    record::RecordSchema schema;
    // The relationship variables of the argument that the right side's patterns name again: they are part of
    // those patterns, so the right side's expansions must not match them a second time.
    std::vector<std::string> rebound;
    const record::Record* current = nullptr;  // set by the Apply before each opening of the right side
};

// The argument record once per opening, as a record of the argument's schema. Stands for the one-row seed
// (SingleRow, EmptyRow) on an Apply's right side.
class Argument final : public Operator {
  public:
    explicit Argument(const ApplyArgument& argument) : argument_(argument) {}
    RowStep next() override;
    const record::RecordSchema& schema() const override { return argument_.schema; }
    void rewind() override {
        is_done_ = false;
    }

  private:
    const ApplyArgument& argument_;
    bool is_done_ = false;
};

// A node source (Scan, IdLookup, IndexLookup or FullTextLookup; anything else throws InternalError) on an
// Apply's right side, yielding records of the argument's schema extended by the source's own slots: the
// argument's values, then the node's over them. Where the argument binds the source's variable:
// - to null: no rows;
// - to a node (an integer id or a node value): that node is read (a missing node row fails with NodeNotFound)
//   and given when it passes the source's own test: the label; for an IdLookup its id expression, evaluated
//   against the argument, `=` to the id; for an IndexLookup each key `=` to the node's property and the residual
//   (seen against the node's slots alone); for a FullTextLookup the text test and residual
//   (fulltext_finds_node);
// - to any other value, and where it does not bind it: the source's own rows, each laid over the argument. An
//   IdLookup's id expression and a FullTextLookup's term are evaluated against the argument.
// Each opening reads afresh; nothing is read before the first pull. `op`, `argument`, `conn`, `ctx` and `state` are
// borrowed and must outlive the iterator.
// The variable layouts of a seeded source's three record layouts: the argument's, its records' (the argument's
// and its own) and its own source's. Borrowed from the plan; they must outlive the iterator.
struct SeededLayouts {
    const record::VariableLayouts& argument;
    const record::VariableLayouts& records;
    const record::VariableLayouts& own;
};

[[nodiscard]] OperatorPtr make_seeded_source(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                             const ApplyArgument& argument, record::RecordSchema own_schema,
                                             const SeededLayouts& layouts, const executor::ExecContext& ctx,
                                             executor::QueryState& state);

}  // namespace quillmere::cypher::executor::sources
