// The interrupt poll of the streaming engine: a pass-through iterator that polls the connection's interrupt check
// on every pull, placed over each operator of a tree built while the host watches for interrupts.
#pragma once

#include "cypher/executor/operator.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::streaming {

// `input`'s records unchanged; each pull first polls `conn` (Connection::poll_interrupt) and fails with its
// Interrupted error once the check has said stop. `conn` is borrowed and must outlive the iterator.
[[nodiscard]] OperatorPtr with_interrupt_poll(OperatorPtr input, storage::sqlite::Connection& conn);

}  // namespace quillmere::cypher::executor::streaming
