// The count of a type's relationships from the connection's facts or the file's counter.
#include "cypher/executor/expansion/count_relationships.h"

#include <cstdint>
#include <utility>

#include "storage/edge/degrees.h"

namespace quillmere::cypher::executor::expansion {

CountRelationships::CountRelationships(const physical::RelationshipCount& count, record::RecordSchema out,
                                       storage::sqlite::Connection& conn)
    : count_(count), out_(std::move(out)), conn_(conn), records_(out_, *count_.aggregate) {}

RowStep CountRelationships::next() {
    if (is_done_) return std::optional<record::Record>();
    is_done_ = true;
    QM_ASSIGN_OR_RETURN(const std::uint64_t relationships,
                        storage::edge::count_relationships(conn_, count_.hop->rel_types.front()));
    QM_ASSIGN_OR_RETURN(record::Record record, records_.make({}, relationships));
    return std::optional<record::Record>(std::move(record));
}

}  // namespace quillmere::cypher::executor::expansion
