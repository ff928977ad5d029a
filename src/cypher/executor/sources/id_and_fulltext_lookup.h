// The node sources that stand for a filtered scan: IdLookup, which finds its nodes through executor::read's id
// search, and FullTextLookup. Each evaluates its expressions against the row it runs for (an empty one at the head
// of a plan) and fills only the slots its schema names.
#pragma once

#include <cstdint>

#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::sources {

// The nodes whose id `=` holds equal to the lookup's id expression, evaluated against `outer` (no bindings at the
// head of a plan; an Apply's argument on its right side), ascending, as records of `schema` (`node` the layout of
// the lookup's variable there). The nodes are read before the call returns. Errors: the expression's and the node
// reads'.
[[nodiscard]] Result<OperatorPtr> build_id_lookup(storage::sqlite::Connection& conn, const ir::IdLookup& lookup,
                                                  record::RecordSchema schema, const record::VariableLayout& node,
                                                  const executor::ExecContext& ctx,
                                                  executor::QueryState& state,
                                                  const record::RecordView& outer = no_bindings());

// The nodes passing the full-text lookup's text test (the filter it stands for, on each stored record's one
// property read in place), ascending by id, then filtered by the residual when pulled. The term is evaluated
// once, against `outer` (no bindings at the head of a plan; an Apply's argument on its right side); a null
// term finds nothing. The nodes come from the index's candidates, read by key as
// they are pulled, each scored with its negated rank under "v.__fts_score" when the schema names it and the
// lookup is `ranked`, the candidates held from the call on and charged to `budget` (null: counted nowhere); or,
// when the term is too short for the index or (unranked) the index lists more candidates than a scan of the label
// costs, from a label cursor as they are pulled, scored 0. Errors: the term's (a non-string term fails), the
// budget's LimitExceeded, storage's, and the residual's when pulled. The term and the residual read the parameters
// of `ctx` (and the pattern cache of `state`). `lookup`, `conn`, `ctx`, `budget` and `layouts` (the plan's, of
// `schema`) must outlive the iterator. With `takes_ids` (nothing reads the node but its id, nor a ranked score),
// where the index alone answers the lookup for the term (a CONTAINS of the property itself, no residual, a
// table storage::fts::exact_substring_table gives for the term) the nodes are the index's matches, held from the
// call on, and no node is read.
[[nodiscard]] Result<OperatorPtr> build_fulltext_lookup(storage::sqlite::Connection& conn,
                                                        const ir::FullTextLookup& lookup,
                                                        record::RecordSchema schema,
                                                        const record::VariableLayouts& layouts,
                                                        const executor::ExecContext& ctx, executor::QueryState& state,
                                                        types::MemoryBudget* budget,
                                                        const record::RecordView& outer = no_bindings(),
                                                        bool takes_ids = false);

// How many records build_fulltext_lookup gives at the head of a plan (the term evaluated against no bindings): the
// index's matches counted inside SQLite where the index alone answers the lookup for the term (as with
// `takes_ids`), else the records of the lookup's own read (of `schema`, `layouts`) pulled and counted, polling the
// interrupt check when the context has one. A null term counts 0. Errors: build_fulltext_lookup's, and its
// records'.
[[nodiscard]] Result<std::uint64_t> count_fulltext_lookup(storage::sqlite::Connection& conn,
                                                          const ir::FullTextLookup& lookup,
                                                          record::RecordSchema schema,
                                                          const record::VariableLayouts& layouts,
                                                          const executor::ExecContext& ctx,
                                                          executor::QueryState& state, types::MemoryBudget* budget);

// Whether the lookup finds `node`, given rather than searched for (its variable bound earlier): the node carries
// the label and its property passes the text test of the term, evaluated against `outer` (a null term passes
// nothing). The residual is the caller's. Errors: the term's.
[[nodiscard]] Result<bool> fulltext_finds_node(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                               const types::Node& node, const executor::ExecContext& ctx,
                                               executor::QueryState& state,
                                               const record::RecordView& outer);

}  // namespace quillmere::cypher::executor::sources
