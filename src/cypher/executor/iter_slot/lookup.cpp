// IdLookup and FullTextLookup as slot sources.
#include "cypher/executor/iter_slot/lookup.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/exec.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/read.h"
#include "cypher/record/named_record.h"

namespace quillmere::cypher::iter_slot {

using record_v2::Record;
using record_v2::RecordSchema;

// The search runs to its end first, so a failed expression or node read returns before a record is
// made; no matching node gives an iterator with no records.
Result<SlotIterPtr> build_id_lookup(storage::sqlite::Connection& conn, const ir::IdLookup& lookup,
                                    RecordSchema schema) {
    // At the head of a plan the lookup sees no bindings, as the interpreter's does.
    QM_ASSIGN_OR_RETURN(const std::vector<types::Node> nodes,
                        executor::read::id_lookup_nodes(conn, lookup, record::NamedRecord()));
    const NodeSlots slots(schema, lookup.variable);
    std::vector<Record> records;
    records.reserve(nodes.size());
    for (const types::Node& node : nodes) {
        Record record = schema.fresh_record();
        slots.fill_from_node(node, record);
        records.push_back(std::move(record));
    }
    // The schema is moved only here because fresh_record needs it for each node in the loop above.
    return SlotIterPtr(std::make_unique<VecSlotIter>(std::move(schema), std::move(records)));
}

Result<SlotIterPtr> build_fulltext_lookup(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                          RecordSchema schema) {
    const NodeSlots slots(schema, lookup.variable);
    // Looked up once, before the matches are walked; it is empty when the schema does not name the
    // score, and each score is then dropped.
    const std::optional<record_v2::SlotId> score_slot =
        schema.find(lookup.variable + std::string(executor::kFtsScoreSuffix));
    std::vector<Record> records;
    // An error partway through the search returns from here and discards the records gathered so
    // far.
    QM_TRY(executor::read::for_each_fulltext_match(
        conn, lookup, record::NamedRecord(), [&](const types::Node& node, double score) -> Status {
            Record record = schema.fresh_record();
            slots.fill_from_node(node, record);
            if (score_slot) record[*score_slot] = types::Value(score);
            records.push_back(std::move(record));
            return ok_status();
        }));
    SlotIterPtr iter = std::make_unique<VecSlotIter>(std::move(schema), std::move(records));
    // The residual filters records already built: with 10 text matches of which 3 pass it, all 10
    // are held and 3 come out.
    if (lookup.residual) iter = std::make_unique<FilterSlotIter>(std::move(iter), *lookup.residual, conn);
    return iter;
}

}  // namespace quillmere::cypher::iter_slot
