/*
 * Turns the raw arguments of a Python call into checked C++ values. The two bind functions fill a
 * slot array, one slot per parameter, from positional arguments and then from keywords, and finish
 * with the check for required parameters. The converters then each take one bound object and
 * either give a value or leave a Python exception set. TypeErrors raised on the way pass through
 * wrap_argument_error, which names the parameter. Bound slots hold borrowed references, so they
 * are usable only while the caller's arguments live.
 */
#include "args.h"

#include <string_view>
#include <utility>
#include <vector>

#include "errors.h"
#include "messages.h"
#include "py_ref.h"

namespace quillmere::binding {
namespace {

// The parameter index of keyword `name`, or -1.
Py_ssize_t param_index(const Signature& sig, PyObject* name) {
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(name, sig.params[i].name) == 0) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

// Serves message building only, so a failed encoding is cleared and becomes "?"; a leftover
// exception would otherwise mix with the one the caller is about to raise.
std::string utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// Checks the count and stores nothing. Callers must run it before copying, since `out` has no slot
// past the last parameter. The cast needs a non-negative `nargs`: -1 would become a huge count.
bool place_positional(const Signature& sig, Py_ssize_t nargs) {
    if (static_cast<std::size_t>(nargs) <= sig.params.size()) return true;
    std::size_t required = 0;
    for (const Param& p : sig.params) required += p.required ? 1 : 0;
    raise_text(PyExc_TypeError, messages::too_many_positional(sig.function, required, sig.params.size(),
                                                              static_cast<std::size_t>(nargs)));
    return false;
}

// A slot already filled, by position or by an earlier keyword, is told by its non-null pointer, so
// this relies on the binder having cleared `out` first.
bool place_keyword(const Signature& sig, PyObject* name, PyObject* value, PyObject** out) {
    const Py_ssize_t index = param_index(sig, name);
    if (index < 0) {
        raise_text(PyExc_TypeError, messages::unexpected_keyword(sig.function, utf8_of(name)));
        return false;
    }
    if (out[index] != nullptr) {
        raise_text(PyExc_TypeError, messages::multiple_values(sig.function, sig.params[index].name));
        return false;
    }
    out[index] = value;
    return true;
}

// Gathers every missing name in table order before raising, so one error reports them all.
bool check_required(const Signature& sig, PyObject** out) {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (sig.params[i].required && out[i] == nullptr) missing.emplace_back(sig.params[i].name);
    }
    if (missing.empty()) return true;
    raise_text(PyExc_TypeError, messages::missing_arguments(sig.function, missing.data(), missing.size()));
    return false;
}

}  // namespace

bool bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out) {
    // Null marks a parameter as absent for the later duplicate and required checks, so the slots
    // are cleared before anything can fail.
    for (std::size_t i = 0; i < sig.params.size(); ++i) out[i] = nullptr;
    if (!place_positional(sig, nargs)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t count = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < count; ++k) {
            // Keyword values follow the positional ones in the same array. For a call f(a, y=b),
            // `nargs` is 1, `kwnames` is ("y",) and the value of y is args[1].
            if (!place_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + k], out)) return false;
        }
    }
    return check_required(sig, out);
}

bool bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    for (std::size_t i = 0; i < sig.params.size(); ++i) out[i] = nullptr;
    const Py_ssize_t nargs = PyTuple_Size(args);
    // A negative size means PyTuple_Size has already set an exception; it is passed on before the
    // count check could replace it.
    if (nargs < 0) return false;
    if (!place_positional(sig, nargs)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            if (!place_keyword(sig, name, value, out)) return false;
        }
    }
    return check_required(sig, out);
}

std::string type_name_of(PyObject* obj) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    return utf8_of(name.get());
}

void raise_not_an_instance(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        raise_text(PyExc_TypeError, messages::none_not_an_instance(expected));
    } else {
        raise_text(PyExc_TypeError, messages::not_an_instance(type_name_of(obj), expected));
    }
}

// Must be called with an exception pending. If building the wrapper fails, the early returns leave
// the exception of that failure set, so the caller still has one to report.
void wrap_argument_error(const char* param) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef type_ref = PyRef::steal(type);
    PyRef cause = PyRef::steal(value);
    PyRef traceback_ref = PyRef::steal(traceback);
    // Fetching hands over the traceback separately from the exception object, so it is attached
    // here; otherwise the cause would be shown without it.
    if (cause && traceback_ref) PyException_SetTraceback(cause.get(), traceback_ref.get());
    PyRef text = PyRef::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    if (!text) return;
    const std::string message = messages::argument_error(param, utf8_of(text.get()));
    PyRef message_obj =
        PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!message_obj) return;
    PyRef wrapped = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message_obj.get(), nullptr));
    if (!wrapped) return;
    PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
    PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

std::optional<std::string> text_argument(PyObject* obj, const char* param) {
    std::optional<std::string_view> text = text_view_argument(obj, param);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<std::string_view> text_view_argument(PyObject* obj, const char* param) {
    if (!PyUnicode_Check(obj)) {
        raise_not_an_instance(obj, "str");
        wrap_argument_error(param);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    // The encoding error is a ValueError subclass, not a TypeError, so the wrapper leaves it
    // unchanged.
    if (data == nullptr) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::string> path_argument(PyObject* obj, const char* param) {
    PyRef path = PyRef::steal(PyOS_FSPath(obj));
    if (!path) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    // os.fspath yields str or bytes: a str is encoded into a new bytes object, while bytes are
    // moved over as they are.
    PyRef encoded =
        PyUnicode_Check(path.get()) ? PyRef::steal(PyUnicode_EncodeFSDefault(path.get())) : std::move(path);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &size) != 0) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    // The copy is needed because `data` points into `encoded`, which is released on return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::uint32_t> timeout_argument(PyObject* obj, const char* param) {
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    // PyLong_AsLongLong raises the host's own OverflowError past the signed 64-bit range.
    const long long value = PyLong_AsLongLong(index.get());
    // -1 is both a legal result and the error mark, so only a pending exception means failure; a
    // real -1 goes on to the range check.
    if (value == -1 && PyErr_Occurred()) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    if (value < 0 || value > 4294967295LL) {
        raise_text(PyExc_OverflowError, messages::out_of_range_integral());
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> row_cap_argument(PyObject* obj, const char* param) {
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) {
        wrap_argument_error(param);
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // Overflow is reported through the flag without an exception. 2**63 gives value -1 with
    // overflow 1 and falls through to the ValueError below, as does -5 with overflow 0.
    if (value == -1 && overflow == 0 && PyErr_Occurred()) return std::nullopt;
    if (overflow != 0 || value < 0) {
        // The text comes from the Python integer, since after an overflow `value` no longer holds
        // the number given.
        PyRef shown = PyRef::steal(PyObject_Str(index.get()));
        if (!shown) return std::nullopt;
        const char* text = PyUnicode_AsUTF8AndSize(shown.get(), nullptr);
        if (text == nullptr) return std::nullopt;
        raise_text(PyExc_ValueError, messages::row_cap_out_of_range(param, text));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

bool params_argument(PyObject* obj, const char* param, PyObject** dict) {
    *dict = nullptr;
    if (obj == nullptr || obj == Py_None) return true;
    // `*dict` is null both for absent params and on failure, so callers must go by the returned
    // bool.
    if (!PyDict_Check(obj)) {
        raise_not_an_instance(obj, "dict");
        wrap_argument_error(param);
        return false;
    }
    *dict = obj;
    return true;
}

PyObject* sequence_argument(PyObject* obj, const char* param, int (*is_item)(PyObject*), const char* item_type) {
    // A str is itself a sequence and would pass the next check, with "ab" becoming the items "a"
    // and "b", so it is refused first.
    if (PyUnicode_Check(obj)) {
        raise_text(PyExc_TypeError, messages::str_not_a_list());
        wrap_argument_error(param);
        return nullptr;
    }
    if (!PySequence_Check(obj)) {
        raise_not_an_instance(obj, "Sequence");
        wrap_argument_error(param);
        return nullptr;
    }
    // The new list holds its own references, so later changes to the caller's sequence cannot undo
    // the item checks below. The caller of this function owns the list.
    PyRef items = PyRef::steal(PySequence_List(obj));
    if (!items) {
        wrap_argument_error(param);
        return nullptr;
    }
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t at = 0; at < count; ++at) {
        PyObject* item = PyList_GetItem(items.get(), at);
        if (!is_item(item)) {
            raise_not_an_instance(item, item_type);
            wrap_argument_error(param);
            return nullptr;
        }
    }
    return items.release();
}

std::optional<std::vector<std::string>> texts_argument(PyObject* obj, const char* param) {
    auto is_str = [](PyObject* item) -> int { return PyUnicode_Check(item); };
    PyRef items = PyRef::steal(sequence_argument(obj, param, is_str, "str"));
    if (!items) return std::nullopt;
    const Py_ssize_t count = PyList_Size(items.get());
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t at = 0; at < count; ++at) {
        // Items already passed the str check, but one can still fail here on a lone surrogate.
        // Each text is copied, so the result outlives `items`.
        std::optional<std::string> text = text_argument(PyList_GetItem(items.get(), at), param);
        if (!text) return std::nullopt;
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace quillmere::binding
