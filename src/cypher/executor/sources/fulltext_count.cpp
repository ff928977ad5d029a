// FullTextCount (fulltext_count.h).
#include "cypher/executor/sources/fulltext_count.h"

#include <utility>

#include "cypher/executor/expansion/counted_record.h"
#include "cypher/executor/sources/id_and_fulltext_lookup.h"

namespace quillmere::cypher::executor::sources {

// Builds the operator without touching the store: the search term is evaluated inside the closure,
// with no outer bindings, so a term that is not a string fails at a pull rather than here, and a
// null term counts 0.
OperatorPtr make_fulltext_count(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                const ir::Aggregate& aggregate, record::RecordSchema lookup_schema,
                                const record::VariableLayouts& lookup_layouts, record::RecordSchema out,
                                const executor::ExecContext& ctx, executor::QueryState& state,
                                types::MemoryBudget* budget) {
    return expansion::make_counted_total(
        std::move(out), aggregate,
        [&conn, &lookup, lookup_schema = std::move(lookup_schema), &lookup_layouts, &ctx, &state, budget] {
            // The schema is passed as a copy, since the count consumes its own; the captured one
            // stays whole for another count after a rewind.
            return count_fulltext_lookup(conn, lookup, lookup_schema, lookup_layouts, ctx, state, budget);
        });
}

}  // namespace quillmere::cypher::executor::sources
