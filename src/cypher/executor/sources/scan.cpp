// The label scan's pulls.
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/scan.h"

#include <optional>
#include <utility>

namespace quillmere::cypher::executor::sources {

// Pulls one node from the stream per call and writes it into a fresh record, an empty optional
// marking the end.
RowStep Scan::next() {
    QM_ASSIGN_OR_RETURN(const bool has_node, nodes_.next());
    if (!has_node) return std::optional<record::Record>();
    record::Record record = schema_.fresh_record();
    // The stream was built with this same answer, so here row() is empty and no record was read.
    if (!slots_.names_properties()) {
        slots_.fill_from_label_column(nodes_.id(), nodes_.label_column(), record);
    } else {
        QM_TRY(slots_.fill_from_bytes(nodes_.id(), nodes_.row(), record));
    }
    return std::optional<record::Record>(std::move(record));
}

}  // namespace quillmere::cypher::executor::sources
