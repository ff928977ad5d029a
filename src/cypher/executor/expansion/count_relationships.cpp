// The count of a type's relationships from the connection's facts or the file's counter.
#include "cypher/executor/expansion/count_relationships.h"

#include <string>
#include <utility>

#include "cypher/executor/expansion/counted_record.h"
#include "storage/edge/degrees.h"

namespace quillmere::cypher::executor::expansion {

OperatorPtr make_relationship_count(const physical::RelationshipCount& count, record::RecordSchema out,
                                    storage::sqlite::Connection& conn) {
    const std::string& type = count.hop->rel_types.front();
    return make_counted_total(std::move(out), *count.aggregate,
                              [&conn, &type] { return storage::edge::count_relationships(conn, type); });
}

}  // namespace quillmere::cypher::executor::expansion
