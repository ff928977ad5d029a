// The Project operator: RETURN and WITH projections of rows.
#include "cypher/executor/messages.h"
#include "cypher/executor/read.h"

namespace quillmere::cypher::executor::read {

Result<Rows> exec_project(storage::sqlite::Connection&, const ir::Project&, const ExecContext&) {
    return messages::not_built("Project");
}

}  // namespace quillmere::cypher::executor::read
