// FullTextCount: an Aggregate of counts with no keys directly over a full-text lookup at the head of a plan,
// answered as one count (count_fulltext_lookup): inside SQLite where the index alone answers the lookup, else by
// counting the lookup's records.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::sources {

// The Aggregate's one record (of `out`): every aggregate, each count(*) or count(v) of the lookup's variable
// (physical::fulltext_read's Count), holds the number of nodes `lookup` finds. `lookup_schema` and
// `lookup_layouts` are the lookup's own records', read where the index does not answer alone. Counted at the
// first pull; a rewind counts again at the next. `lookup`, `aggregate`, `lookup_layouts`, `conn`, `ctx`, `state`
// and `budget` (null: counted nowhere) are borrowed and must outlive the iterator. Errors: count_fulltext_lookup's.
OperatorPtr make_fulltext_count(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                const ir::Aggregate& aggregate, record::RecordSchema lookup_schema,
                                const record::VariableLayouts& lookup_layouts, record::RecordSchema out,
                                const executor::ExecContext& ctx, executor::QueryState& state,
                                types::MemoryBudget* budget);

}  // namespace quillmere::cypher::executor::sources
