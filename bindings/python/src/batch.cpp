// The batch methods' argument steps and their run through the engine's direct ingest path.
#include "batch.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "messages.h"
#include "py_ref.h"

namespace quillmere::binding {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_symbolic_name(std::string_view name) {
    if (name.empty() || !(is_ascii_letter(name.front()) || name.front() == '_')) return false;
    for (const char c : name) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    }
    return true;
}

// The name between double quotes with its quote, backslash and control characters escaped; `name` is UTF-8,
// so the C1 controls U+0080..U+009F arrive as the two bytes C2 80..C2 9F.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) <= 0x9F &&
                   static_cast<unsigned char>(name[at + 1]) >= 0x80) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(name[at + 1]));
            ++at;
        } else {
            out.push_back(name[at]);
        }
    }
    out.push_back('"');
    return out;
}

int is_dict(PyObject* obj) { return PyDict_Check(obj); }
int is_tuple(PyObject* obj) { return PyTuple_Check(obj); }

// A node id as the host's integer protocol reads an unsigned 64-bit integer: a negative or too large value
// raises the host's OverflowError, a value without the protocol its TypeError.
std::optional<types::NodeId> node_id_item(PyObject* tuple, Py_ssize_t at) {
    PyObject* item = PyTuple_GetItem(tuple, at);  // IndexError past the end
    if (item == nullptr) return std::nullopt;
    // An int is read as it is; anything else through the index protocol, as the host would.
    PyRef index;
    if (!PyLong_CheckExact(item)) {
        index = PyRef::steal(PyNumber_Index(item));
        if (!index) return std::nullopt;
        item = index.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(item);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return types::NodeId(static_cast<std::uint64_t>(value));
}

std::optional<db::EdgeRow> edge_row(PyObject* tuple) {
    std::optional<types::NodeId> src = node_id_item(tuple, 0);
    if (!src) return std::nullopt;
    std::optional<types::NodeId> dst = node_id_item(tuple, 1);
    if (!dst) return std::nullopt;
    db::EdgeRow row{*src, *dst, {}};
    if (PyTuple_Size(tuple) > 2) {
        PyObject* properties = PyTuple_GetItem(tuple, 2);
        if (properties == nullptr) return std::nullopt;
        if (!PyDict_Check(properties)) {
            raise_text(PyExc_ValueError, messages::edge_tuple_third_not_dict());
            return std::nullopt;
        }
        std::optional<types::PropertyMap> converted = py_dict_to_value_map(properties);
        if (!converted) return std::nullopt;
        row.properties = std::move(*converted);
    }
    return row;
}

// Adds to the exception being raised a note naming the row of the batch whose conversion raised it. The
// exception itself (type, text, cause) is left as it was; a note that cannot be added is left out.
void name_failing_row(const char* argument, Py_ssize_t at) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        const std::string note = messages::batch_row_note(argument, static_cast<std::size_t>(at));
        PyRef added = PyRef::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
        if (!added) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace

bool validate_symbolic_name(std::string_view name, const char* argument) {
    if (is_symbolic_name(name)) return true;
    raise_text(PyExc_ValueError, messages::bad_symbolic_name(argument, quoted(name)));
    return false;
}

std::optional<NodeBatch> node_batch_arguments(PyObject* label, PyObject* nodes) {
    std::optional<std::string> label_text = text_argument(label, "label");
    if (!label_text) return std::nullopt;
    PyRef dicts = PyRef::steal(sequence_argument(nodes, "nodes", is_dict, "dict"));
    if (!dicts) return std::nullopt;
    NodeBatch batch{std::move(*label_text), {}};
    const Py_ssize_t count = PyList_Size(dicts.get());
    batch.rows.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t at = 0; at < count; ++at) {
        std::optional<types::PropertyMap> row = py_dict_to_value_map(PyList_GetItem(dicts.get(), at));
        if (!row) {
            name_failing_row("nodes", at);
            return std::nullopt;
        }
        batch.rows.push_back(std::move(*row));
    }
    if (!validate_symbolic_name(batch.label, "label")) return std::nullopt;
    return batch;
}

std::optional<EdgeBatch> edge_batch_arguments(PyObject* edge_type, PyObject* edges) {
    std::optional<std::string> type_text = text_argument(edge_type, "edge_type");
    if (!type_text) return std::nullopt;
    PyRef tuples = PyRef::steal(sequence_argument(edges, "edges", is_tuple, "tuple"));
    if (!tuples) return std::nullopt;
    if (!validate_symbolic_name(*type_text, "edge_type")) return std::nullopt;
    EdgeBatch batch{std::move(*type_text), {}};
    const Py_ssize_t count = PyList_Size(tuples.get());
    batch.rows.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t at = 0; at < count; ++at) {
        std::optional<db::EdgeRow> row = edge_row(PyList_GetItem(tuples.get(), at));
        if (!row) {
            name_failing_row("edges", at);
            return std::nullopt;
        }
        batch.rows.push_back(std::move(*row));
    }
    return batch;
}

PyObject* run_node_batch(db::Database& handle, const NodeBatch& batch) {
    Result<std::vector<std::int64_t>> ids =
        handle.atomic_statement([&] { return db::batch_create_nodes(handle, batch.label, batch.rows); });
    if (!ids.ok()) return to_py_err(ids.error());
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ids->size())));
    if (!list) return nullptr;
    for (std::size_t at = 0; at < ids->size(); ++at) {
        PyObject* id = PyLong_FromLongLong((*ids)[at]);
        if (id == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(at), id);  // steals the id
    }
    return list.release();
}

PyObject* run_edge_batch(db::Database& handle, const EdgeBatch& batch) {
    const Status created =
        handle.atomic_statement([&] { return db::batch_create_edges(handle, batch.edge_type, batch.rows); });
    if (!created.ok()) return to_py_err(created.error());
    Py_RETURN_NONE;
}

}  // namespace quillmere::binding
