// The batch methods of WriteTransaction: converting and checking their arguments in the order the methods
// promise (before anything is written and before the finished-transaction test, which the caller makes
// between the two steps), and running the batch through the engine's direct ingest path.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/batch.h"
#include "db/database.h"
#include "types/value.h"

namespace quillmere::binding {

// Passes a label or relationship type matching [A-Za-z_][A-Za-z0-9_]* and returns true; otherwise sets
// ValueError "{argument} {quoted name} must match [A-Za-z_][A-Za-z0-9_]* for batch operations" and returns
// false. The name is quoted between double quotes, `"` and `\` escaped with a backslash, tab, CR, LF and NUL as
// \t, \r, \n, \0, other control characters as \u{hex}.
bool validate_symbolic_name(std::string_view name, const char* argument);

struct NodeBatch {
    std::string label;
    std::vector<types::PropertyMap> rows;
};

struct EdgeBatch {
    std::string edge_type;
    std::vector<db::EdgeRow> rows;
};

// batch_create_nodes(label, nodes) with both arguments bound (borrowed): `label` a str, `nodes` a sequence
// (not a str) of dicts, every dict converted (keys str, values by py_to_value), then the label's name test.
// nullopt with the exception set at the first failure.
std::optional<NodeBatch> node_batch_arguments(PyObject* label, PyObject* nodes);

// batch_create_edges(edge_type, edges): `edge_type` a str, `edges` a sequence (not a str) of tuples, the
// type's name test, then every tuple read as (source, destination[, property dict]). nullopt with the
// exception set at the first failure.
std::optional<EdgeBatch> edge_batch_arguments(PyObject* edge_type, PyObject* edges);

// Run a converted batch as one atomic statement of the handle's open write transaction (a failed batch leaves
// nothing behind). The node batch returns a new list of the
// ids as ints, the edge batch None; nullptr with the exception set on failure. The interpreter lock is held.
PyObject* run_node_batch(db::Database& handle, const NodeBatch& batch);
PyObject* run_edge_batch(db::Database& handle, const EdgeBatch& batch);

}  // namespace quillmere::binding
