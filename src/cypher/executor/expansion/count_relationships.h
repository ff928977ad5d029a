// The count of every relationship of one type (`MATCH ()-[r:T]->() RETURN count(r)`) read from what the file and
// the connection already count, in place of a scan of every node and an expansion from each.
#pragma once

#include "cypher/executor/operator.h"
#include "cypher/physical/degree_count.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

// One record of `out` (the Aggregate's schema) whose every aggregate is the number of relationships of the hop's
// type an expansion from every node would list (storage::edge::count_relationships: the connection's facts or
// the type's counter where that is known to be exact, else one pass that learns the facts). An expansion
// either way lists each relationship once from one of its ends, so the direction does not matter. Read at the
// first pull; a rewind reads again. `count` (the plan's) and `conn` are borrowed and must outlive it. Errors:
// storage reads, an interrupt, a count past the largest integer (LimitExceeded).
OperatorPtr make_relationship_count(const physical::RelationshipCount& count, record::RecordSchema out,
                                    storage::sqlite::Connection& conn);

}  // namespace quillmere::cypher::executor::expansion
