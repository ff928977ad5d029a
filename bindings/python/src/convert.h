// Values between the host and the engine: parameters from host objects into values, result rows into lists
// of dicts. Every function here holds the interpreter lock; on failure it sets the host exception and
// leaves nothing partly built behind.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/record/result_table.h"
#include "py_ref.h"
#include "types/value.h"

namespace quillmere::binding {

// Lists and dicts nested inside each other in one parameter value, the outermost included, at most; the stored
// encoding's own budget. A self-containing list reaches it too.
inline constexpr std::size_t kMaxParamNesting = 1024;

// A host object as a value: None, bool (exactly), anything the integer protocol reads as a signed 64-bit
// integer, float, str, list and dict (keys str only, sorted in the map); everything else is a ValueError
// "unsupported property type: {}". Nesting past kMaxParamNesting is a ValueError too. A dict that changes size
// while it is read (through host code the conversion runs) raises the internal fault.
std::optional<types::Value> py_to_value(PyObject* obj);

// The `params` dict of a query as a map from names to values (the dict itself is no nesting level). Each value
// is copied once, into the map. `max_bytes` is the memory cap of the statement the map is for (0: none): what the
// map would take (types::properties_bytes) is counted as it is built, and once that passes the cap the
// conversion stops, before the piece that passes it is copied, with the engine's LimitExceeded "query memory".
std::optional<types::PropertyMap> py_dict_to_value_map(PyObject* dict, std::uint64_t max_bytes = 0);

// A value as a new host object: nodes and relationships as dicts led by their reserved keys, paths as lists of
// node ids, temporal values as their text; nullptr with an exception set when the host fails.
PyObject* value_to_py(const types::Value& value);

// The key objects of the columns of a handle's last result, kept so that a statement run again makes none.
// Holds references: used and dropped with the interpreter lock held.
class ColumnKeys {
  public:
    // The interned key objects of `columns`, in order: the kept ones when the names are those of the last call,
    // else made now and kept. Null with an exception set when the host fails (nothing is kept then).
    const std::vector<PyRef>* keys_for(const std::vector<std::string>& columns);

  private:
    std::vector<std::string> names_;
    std::vector<PyRef> keys_;
};

// The rows of a query as a host list of dicts, one per row, keys in column order. The key strings are made
// once per result (or taken from `keys`, when given), interned, and shared by every row.
PyObject* records_to_py(const cypher::record::ResultTable& table, ColumnKeys* keys = nullptr);

}  // namespace quillmere::binding
