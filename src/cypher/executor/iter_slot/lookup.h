// The node sources that stand for a filtered scan and read their nodes whole: IdLookup and FullTextLookup. Each
// finds its nodes through the interpreter's own search (executor::read), with its expressions evaluated against
// an empty row, and fills only the slots its schema names.
#pragma once

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

// The nodes whose id `=` holds equal to the lookup's id expression, ascending, as records of `schema`. The nodes
// are read before the call returns. Errors: the expression's and the node reads'.
[[nodiscard]] Result<SlotIterPtr> build_id_lookup(storage::sqlite::Connection& conn, const ir::IdLookup& lookup,
                                                  record_v2::RecordSchema schema);

// The nodes passing the full-text lookup's text test, in its order, each with its score under "v.__fts_score"
// when the schema names it, then filtered by the residual when pulled. The candidates are read before the call
// returns. Errors: the term's (a non-string term fails), storage's, and the residual's when pulled. `lookup` and
// `conn` must outlive the iterator.
[[nodiscard]] Result<SlotIterPtr> build_fulltext_lookup(storage::sqlite::Connection& conn,
                                                        const ir::FullTextLookup& lookup,
                                                        record_v2::RecordSchema schema);

}  // namespace quillmere::cypher::iter_slot
