// Both directions walk nested containers on explicit heap stacks, so the depth of a value never reaches the
// native stack: parameters are bounded by kMaxParamNesting, results by what the engine produced.
#include "convert.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "errors.h"
#include "lent_objects.h"
#include "messages.h"
#include "py_ref.h"
#include "types/memory_budget.h"
#include "types/text.h"

namespace quillmere::binding {
namespace {

// ---- host -> engine ----

// A list or dict being converted: the host container (owned), where the walk stands in it, and what has
// been converted so far.
struct InFrame {
    PyRef container;
    bool is_dict = false;
    Py_ssize_t pos = 0;
    Py_ssize_t dict_size = 0;  // the size the dict had when its walk began
    types::List items;
    std::vector<types::PropertyMap::Entry> entries;
    std::string pending_key;  // the key whose value is being converted
};

enum class Step { Scalar, Container, Failed };

// The estimate of what a conversion has built so far, in the terms of types::value_bytes, counted before each
// piece is built against the memory cap of the statement the values are for (0: none), so that a parameter past
// the cap fails before it is copied rather than after.
class BuiltBytes {
  public:
    explicit BuiltBytes(std::uint64_t max_bytes) : budget_(max_bytes) {}

    // Counts `bytes` more; false, with the engine's LimitExceeded "query memory" raised, past the cap.
    bool add(std::uint64_t bytes) {
        const Status charged = budget_.charge(bytes);
        if (charged.ok()) return true;
        to_py_err(charged.error());
        return false;
    }
    // Whether `bytes` more would fit, counting nothing; false with the error add would raise.
    bool fits(std::uint64_t bytes) {
        const Status room = budget_.check(bytes);
        if (room.ok()) return true;
        to_py_err(room.error());
        return false;
    }
    // Uncounts `bytes` an earlier add counted.
    void give_back(std::uint64_t bytes) { budget_.release(bytes); }

  private:
    types::MemoryBudget budget_;
};

// Reads `obj` as a signed 64-bit integer through the integer protocol. nullopt without an exception when the
// protocol does not apply; nullopt with an exception when the value is out of range or host code failed.
std::optional<std::int64_t> as_i64(PyObject* obj, bool& failed) {
    failed = false;
    if (!PyLong_Check(obj) && !PyIndex_Check(obj)) return std::nullopt;
    // An int itself is read as it is; anything else through its __index__.
    PyRef index = PyLong_CheckExact(obj) ? PyRef::borrow(obj) : PyRef::steal(PyNumber_Index(obj));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
        } else {
            failed = true;
        }
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow != 0) {
        raise_text(PyExc_ValueError, messages::integer_out_of_range());
        failed = true;
        return std::nullopt;
    }
    if (value == -1 && PyErr_Occurred()) {
        failed = true;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Classifies `obj`: a scalar goes into `out`, a container is left for the caller to walk. Either is counted in
// `built`.
Step classify(PyObject* obj, types::Value& out, BuiltBytes& built) {
    if (!built.add(sizeof(types::Value))) return Step::Failed;
    if (obj == Py_None) {
        out = types::Value();
        return Step::Scalar;
    }
    if (Py_IS_TYPE(obj, &PyBool_Type)) {
        out = types::Value(obj == Py_True);
        return Step::Scalar;
    }
    bool failed = false;
    if (std::optional<std::int64_t> i = as_i64(obj, failed)) {
        out = types::Value(*i);
        return Step::Scalar;
    }
    if (failed) return Step::Failed;
    if (PyFloat_Check(obj)) {
        const double d = PyFloat_AsDouble(obj);
        if (d == -1.0 && PyErr_Occurred()) return Step::Failed;
        out = types::Value(d);
        return Step::Scalar;
    }
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
        if (data == nullptr) return Step::Failed;
        if (!built.add(types::text_bytes(static_cast<std::size_t>(size)))) return Step::Failed;
        const std::string_view text(data, static_cast<std::size_t>(size));
        // A long exact str is read in place: its UTF-8 form lives as long as the str (for an ASCII str it is the
        // str's own data), and the value keeps the str. A subclass is copied, as its release could run host code.
        if (PyUnicode_CheckExact(obj) && text.size() >= types::Value::kSharedTextFrom) {
            out = types::Value::borrowed_text(text, lend_to_engine(obj));
        } else {
            out = types::Value(text);
        }
        return Step::Scalar;
    }
    if (PyList_Check(obj) || PyDict_Check(obj)) return Step::Container;
    raise_text(PyExc_ValueError, messages::unsupported_property_type(type_name_of(obj)));
    return Step::Failed;
}

// The estimate of a map entry with a key of `key_size` bytes, its value left out.
std::uint64_t entry_bytes(std::size_t key_size) {
    return sizeof(types::PropertyMap::Entry) + types::text_bytes(key_size);
}

bool dict_size_unchanged(const InFrame& frame) {
    if (PyDict_Size(frame.container.get()) == frame.dict_size) return true;
    raise_internal_fault(messages::dict_changed_size());
    return false;
}

// The next child of `frame` (a new reference), or null when the frame is done or failed (`failed` tells). A
// dict's entry is counted in `built`.
PyRef next_child(InFrame& frame, bool& failed, BuiltBytes& built) {
    failed = false;
    if (!frame.is_dict) {
        if (frame.pos >= PyList_Size(frame.container.get())) return PyRef();
        return PyRef::borrow(PyList_GetItem(frame.container.get(), frame.pos++));
    }
    if (!dict_size_unchanged(frame)) {
        failed = true;
        return PyRef();
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (!PyDict_Next(frame.container.get(), &frame.pos, &key, &value)) return PyRef();
    PyRef key_ref = PyRef::borrow(key);
    PyRef value_ref = PyRef::borrow(value);
    if (!PyUnicode_Check(key)) {
        raise_text(PyExc_TypeError, messages::not_an_instance(type_name_of(key), "str"));
        failed = true;
        return PyRef();
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr || !built.add(entry_bytes(static_cast<std::size_t>(size)))) {
        failed = true;
        return PyRef();
    }
    frame.pending_key.assign(data, static_cast<std::size_t>(size));
    return value_ref;
}

void deliver(InFrame& frame, types::Value value) {
    if (frame.is_dict) {
        frame.entries.emplace_back(std::move(frame.pending_key), std::move(value));
    } else {
        frame.items.push_back(std::move(value));
    }
}

// Converts `root`, counting it in `built`; `extra_levels` containers (the params dict) are allowed on top of
// kMaxParamNesting.
std::optional<types::Value> convert_tree(PyObject* root, std::size_t extra_levels, BuiltBytes& built) {
    const std::size_t max_frames = kMaxParamNesting + extra_levels;
    std::vector<InFrame> stack;
    PyRef current = PyRef::borrow(root);
    while (true) {
        types::Value value;
        if (current) {
            const Step step = classify(current.get(), value, built);
            if (step == Step::Failed) return std::nullopt;
            if (step == Step::Container) {
                if (stack.size() >= max_frames) {
                    raise_text(PyExc_ValueError, messages::nesting_too_deep(kMaxParamNesting));
                    return std::nullopt;
                }
                InFrame frame;
                frame.is_dict = PyDict_Check(current.get());
                if (frame.is_dict) frame.dict_size = PyDict_Size(current.get());
                // Room for every item at once, once it fits: a vector grown by doubling would hold up to twice
                // its items' room, and its old and new storage at once as it grows.
                const auto count =
                    static_cast<std::size_t>(frame.is_dict ? frame.dict_size : PyList_Size(current.get()));
                const std::size_t room = frame.is_dict ? sizeof(types::PropertyMap::Entry) : sizeof(types::Value);
                if (!built.fits(count * room)) return std::nullopt;
                if (frame.is_dict) {
                    frame.entries.reserve(count);
                } else {
                    frame.items.reserve(count);
                }
                frame.container = std::move(current);
                stack.push_back(std::move(frame));
            } else if (stack.empty()) {
                return value;
            } else {
                deliver(stack.back(), std::move(value));
            }
        }
        // Descend into the next child of the innermost open container, closing finished ones on the way up.
        while (true) {
            bool failed = false;
            current = next_child(stack.back(), failed, built);
            if (failed) return std::nullopt;
            if (current) break;
            InFrame done = std::move(stack.back());
            stack.pop_back();
            if (done.is_dict && !dict_size_unchanged(done)) return std::nullopt;
            types::Value finished = done.is_dict ? types::Value(types::PropertyMap(std::move(done.entries)))
                                                 : types::Value(std::move(done.items));
            if (stack.empty()) return finished;
            deliver(stack.back(), std::move(finished));
        }
    }
}

// ---- engine -> host ----

PyObject* text_to_py(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

bool set_item(PyObject* dict, const char* key, PyRef value) {
    if (!value) return false;
    return PyDict_SetItemString(dict, key, value.get()) == 0;
}

// A container being filled: the host object (owned by its parent, or by the caller for the root) and the
// engine items or properties still to convert.
struct OutFrame {
    PyObject* target;
    const types::List* items = nullptr;
    const types::PropertyMap* props = nullptr;
    std::size_t next = 0;
};

// A scalar's host object, or the shell of a container: an empty list of the right length, or a dict holding
// its reserved keys. `frame` is set for containers with children still to fill.
PyRef shell_of(const types::Value& value, std::optional<OutFrame>& frame) {
    frame.reset();
    switch (value.kind()) {
        case types::Value::Kind::Null: return PyRef::borrow(Py_None);
        case types::Value::Kind::Bool: return PyRef::borrow(*value.if_bool() ? Py_True : Py_False);
        case types::Value::Kind::I64: return PyRef::steal(PyLong_FromLongLong(*value.if_i64()));
        case types::Value::Kind::F64: return PyRef::steal(PyFloat_FromDouble(*value.if_f64()));
        case types::Value::Kind::String: return PyRef::steal(text_to_py(*value.if_text()));
        case types::Value::Kind::List: {
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.if_list()->size())));
            if (list) frame = OutFrame{list.get(), value.if_list()};
            return list;
        }
        case types::Value::Kind::Map: {
            PyRef dict = PyRef::steal(PyDict_New());
            if (dict) frame = OutFrame{dict.get(), nullptr, value.if_map()};
            return dict;
        }
        case types::Value::Kind::Node: {
            const types::Node& node = *value.if_node();
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict) return dict;
            PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(node.labels.size())));
            if (!labels) return PyRef();
            for (std::size_t i = 0; i < node.labels.size(); ++i) {
                PyObject* label = text_to_py(node.labels[i]);
                if (label == nullptr) return PyRef();
                PyList_SetItem(labels.get(), static_cast<Py_ssize_t>(i), label);
            }
            if (!set_item(dict.get(), "__id", PyRef::steal(PyLong_FromUnsignedLongLong(node.id.value))) ||
                !set_item(dict.get(), "__labels", std::move(labels))) {
                return PyRef();
            }
            frame = OutFrame{dict.get(), nullptr, &node.properties};
            return dict;
        }
        case types::Value::Kind::Edge: {
            const types::Edge& edge = *value.if_edge();
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict) return dict;
            if (!set_item(dict.get(), "__src", PyRef::steal(PyLong_FromUnsignedLongLong(edge.src.value))) ||
                !set_item(dict.get(), "__dst", PyRef::steal(PyLong_FromUnsignedLongLong(edge.dst.value))) ||
                !set_item(dict.get(), "__label", PyRef::steal(text_to_py(edge.label)))) {
                return PyRef();
            }
            frame = OutFrame{dict.get(), nullptr, &edge.properties};
            return dict;
        }
        case types::Value::Kind::Path: {
            const types::PathValue& path = *value.if_path();
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(path.nodes.size())));
            if (!list) return list;
            for (std::size_t i = 0; i < path.nodes.size(); ++i) {
                PyObject* id = PyLong_FromUnsignedLongLong(path.nodes[i].id.value);
                if (id == nullptr) return PyRef();
                PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), id);
            }
            return list;
        }
        case types::Value::Kind::Date:
        case types::Value::Kind::LocalTime:
        case types::Value::Kind::Time:
        case types::Value::Kind::LocalDateTime:
        case types::Value::Kind::DateTime:
        case types::Value::Kind::Duration: return PyRef::steal(text_to_py(types::to_string(value)));
    }
    raise_internal_fault("a value of an unknown kind reached the binding");
    return PyRef();
}

// Whether shell_of leaves children of `value` to fill.
bool holds_values(const types::Value& value) {
    switch (value.kind()) {
        case types::Value::Kind::List:
        case types::Value::Kind::Map:
        case types::Value::Kind::Node:
        case types::Value::Kind::Edge: return true;
        default: return false;
    }
}

}  // namespace

std::optional<types::Value> py_to_value(PyObject* obj) {
    BuiltBytes uncounted(0);
    return convert_tree(obj, 0, uncounted);
}

std::optional<types::PropertyMap> py_dict_to_value_map(PyObject* dict, std::uint64_t max_bytes) {
    BuiltBytes built(max_bytes);
    if (PyDict_Check(dict)) {
        // The dict's entries are converted in one pass into the map's own entries; a value that is a container
        // is walked on its own, with the nesting the dict leaves it. The checks and their order are the walk's
        // (next_child's): the size before each step, then the key's type and text, then the value.
        const Py_ssize_t size = PyDict_Size(dict);
        std::vector<types::PropertyMap::Entry> entries;
        entries.reserve(static_cast<std::size_t>(size));
        Py_ssize_t pos = 0;
        while (true) {
            if (PyDict_Size(dict) != size) {
                raise_internal_fault(messages::dict_changed_size());
                return std::nullopt;
            }
            PyObject* key = nullptr;
            PyObject* item = nullptr;
            if (!PyDict_Next(dict, &pos, &key, &item)) break;
            if (!PyUnicode_Check(key)) {
                raise_text(PyExc_TypeError, messages::not_an_instance(type_name_of(key), "str"));
                return std::nullopt;
            }
            Py_ssize_t key_size = 0;
            const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_size);
            if (key_text == nullptr || !built.add(entry_bytes(static_cast<std::size_t>(key_size)))) {
                return std::nullopt;
            }
            // The key's text is copied before any host code runs; the value is held while it is converted, as
            // that code may take it out of the dict.
            std::string name(key_text, static_cast<std::size_t>(key_size));
            const PyRef held = PyRef::borrow(item);
            types::Value value;
            const Step step = classify(held.get(), value, built);
            if (step == Step::Failed) return std::nullopt;
            if (step == Step::Container) {
                // The walk counts the container's own Value again as it starts.
                built.give_back(sizeof(types::Value));
                std::optional<types::Value> nested = convert_tree(held.get(), 0, built);
                if (!nested) return std::nullopt;
                value = std::move(*nested);
            }
            entries.emplace_back(std::move(name), std::move(value));
        }
        return types::PropertyMap(std::move(entries));
    }
    std::optional<types::Value> value = convert_tree(dict, 1, built);
    if (!value) return std::nullopt;
    const types::PropertyMap* map = value->if_map();
    if (map == nullptr) {
        raise_internal_fault("the parameters did not convert to a map");
        return std::nullopt;
    }
    return std::move(*map);
}

PyObject* value_to_py(const types::Value& value) {
    std::optional<OutFrame> frame;
    PyRef root = shell_of(value, frame);
    if (!root) return nullptr;
    std::vector<OutFrame> stack;
    if (frame) stack.push_back(*frame);
    while (!stack.empty()) {
        OutFrame& top = stack.back();
        const std::size_t count = top.items != nullptr ? top.items->size() : top.props->size();
        if (top.next == count) {
            stack.pop_back();
            continue;
        }
        const std::size_t at = top.next++;
        PyObject* target = top.target;
        std::optional<OutFrame> child_frame;
        if (top.items != nullptr) {
            PyRef child = shell_of((*top.items)[at], child_frame);
            if (!child) return nullptr;
            PyList_SetItem(target, static_cast<Py_ssize_t>(at), child.release());
        } else {
            const auto& [key, item] = top.props->entries()[at];
            PyRef child = shell_of(item, child_frame);
            PyRef key_obj = PyRef::steal(text_to_py(key));
            if (!child || !key_obj || PyDict_SetItem(target, key_obj.get(), child.get()) != 0) return nullptr;
        }
        if (child_frame) stack.push_back(*child_frame);  // `top` is not used past this point
    }
    return root.release();
}

const std::vector<PyRef>* ColumnKeys::keys_for(const std::vector<std::string>& columns) {
    if (columns == names_ && keys_.size() == names_.size()) return &keys_;
    names_.clear();
    keys_.clear();
    std::vector<PyRef> made;
    made.reserve(columns.size());
    for (const std::string& column : columns) {
        PyObject* key = text_to_py(column);
        if (key == nullptr) return nullptr;
        PyUnicode_InternInPlace(&key);
        made.push_back(PyRef::steal(key));
    }
    names_ = columns;
    keys_ = std::move(made);
    return &keys_;
}

PyObject* records_to_py(const cypher::record::ResultTable& table, ColumnKeys* kept) {
    // One key object per column, interned, made before the first row (or kept from the handle's last result)
    // and shared by every row's dict.
    ColumnKeys own;
    const std::vector<PyRef>* found = (kept != nullptr ? kept : &own)->keys_for(table.columns());
    if (found == nullptr) return nullptr;
    const std::vector<PyRef>& keys = *found;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(table.size())));
    if (!list) return nullptr;
    for (std::size_t r = 0; r < table.size(); ++r) {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        const std::span<const types::Value> values = table.row(r);
        for (std::size_t c = 0; c < keys.size(); ++c) {
            // A column's value is mostly one that holds no others, whose object shell_of makes whole: no walk to
            // set up for it.
            const types::Value& value = values[c];
            std::optional<OutFrame> no_children;
            PyRef item = holds_values(value) ? PyRef::steal(value_to_py(value)) : shell_of(value, no_children);
            if (!item || PyDict_SetItem(dict.get(), keys[c].get(), item.get()) != 0) return nullptr;
        }
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(r), dict.release());
    }
    return list.release();
}

}  // namespace quillmere::binding
