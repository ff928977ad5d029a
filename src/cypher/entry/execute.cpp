// The query entry: a query text, inside the caller's transaction, becomes rows.
#include "cypher/entry/execute.h"

#include "cypher/executor/messages.h"

namespace quillmere::cypher {

Result<executor::Rows> execute_cypher(storage::sqlite::Connection&, std::string_view, const types::PropertyMap*,
                                      executor::ExecContext, const QueryCaches&) {
    return executor::messages::not_built("execute_cypher");
}

}  // namespace quillmere::cypher
