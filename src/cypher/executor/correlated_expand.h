// The correlated Expand: one Expand run for one outer row, which takes a destination, a relationship or a
// relationship list that the outer row binds as fixed. Correlated execution calls it for its Expand arm.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::correlated {

// The rows `op` expands `input` to, where `input` is `op.input` already run for the outer row `outer` (only
// read). As the interpreter's expansion (parallel relationships each a row, bound destinations compared,
// relationships never bound twice in a row), except:
// - the destination is bound by `outer` first, then by the input row;
// - a relationship variable `outer` binds to null matches nothing;
// - a single hop whose relationship `outer` binds (its ".__src", ".__dst" and ".__type" keys, or a relationship
//   value) follows it from the source end without reading adjacency: a row at the wrong end, of another type or
//   whose bound destination is not the far end yields nothing;
// - a variable-length relationship bound to a list of relationships (by `outer`, else by the input row) is
//   followed edge by edge from the source, whatever the hop range;
// - a variable-length path reusing a single-hop relationship of its input row is dropped;
// - a walk's inline property expressions see the input row followed by the outer entries it lacks, as a
//   Filter's predicate does.
// No limit hint is used.
[[nodiscard]] Result<Rows> expand_correlated(storage::sqlite::Connection& conn, const ir::Expand& op,
                                             const Rows& input, const record::NamedRecord& outer,
                                             const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::correlated
