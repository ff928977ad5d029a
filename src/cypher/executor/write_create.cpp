// The CREATE operators: nodes and relationships written through storage, bound into the output rows.
#include "cypher/executor/write.h"

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor::write {

Result<Rows> exec_create_node(storage::sqlite::Connection& /*conn*/, const ir::CreateNode& /*op*/,
                              const ExecContext& /*ctx*/) {
    return messages::not_built("CreateNode");
}

Result<Rows> exec_create_sequence(storage::sqlite::Connection& /*conn*/, const ir::CreateSequence& /*op*/,
                                  const ExecContext& /*ctx*/) {
    return messages::not_built("CreateSequence");
}

Result<Rows> exec_match_create(storage::sqlite::Connection& /*conn*/, const ir::MatchCreate& /*op*/,
                               const ExecContext& /*ctx*/) {
    return messages::not_built("MatchCreate");
}

}  // namespace quillmere::cypher::executor::write
