// The interpreter's writing operators. Each takes the connection, its operator's fields and the context, writes
// inside the caller's transaction and returns its rows or an error; writes made before an error stay in the
// transaction for the caller to roll back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::write {

// CREATE without preceding clauses: one row holding what was created.
[[nodiscard]] Result<Rows> exec_create_node(storage::sqlite::Connection& conn, const ir::CreateNode& op,
                                            const ExecContext& ctx);
[[nodiscard]] Result<Rows> exec_create_sequence(storage::sqlite::Connection& conn, const ir::CreateSequence& op,
                                                const ExecContext& ctx);
// CREATE after other clauses: the create operators run once per input row, each row extended by what they made.
[[nodiscard]] Result<Rows> exec_match_create(storage::sqlite::Connection& conn, const ir::MatchCreate& op,
                                             const ExecContext& ctx);

// ---- shared by the operators that create entities (CREATE, MERGE) ----

// Creates a node with `labels` (as written) and `properties`, then brings the property and full-text indexes of
// its labels up to date. Returns the node as stored (labels in storage's byte order).
[[nodiscard]] Result<types::Node> create_indexed_node(storage::sqlite::Connection& conn,
                                                      std::span<const std::string> labels,
                                                      types::PropertyMap properties);

// Binds a stored relationship into `row` under `variable`: the variable (its type), "v.k" for every property but
// the reserved ones, then "v.__src", "v.__dst", "v.__type" and "v.__edge_seq", which a property cannot displace.
// Later clauses address exactly this relationship through its sequence number.
void bind_relationship(record::NamedRecord& row, std::string_view variable, types::NodeId src, types::NodeId dst,
                       std::string_view type, std::int64_t seq, types::PropertyMap properties);

}  // namespace quillmere::cypher::executor::write
