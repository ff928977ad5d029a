// Argument binding and conversion for the module's methods: positional and keyword arguments matched to a
// parameter table with the host's wording for bad calls, and the conversions of single arguments, whose
// TypeErrors are wrapped as "argument '{}': {}" with the original as the cause.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::binding {

struct Param {
    const char* name;
    bool required;
};

// `function` is the full name with "()" ("Database.query()"); parameters may be passed by position or keyword.
struct Signature {
    const char* function;
    std::span<const Param> params;
};

// Matches a vectorcall-style call to `sig`. On success `out[i]` holds the borrowed argument of parameter i or
// nullptr when an optional one is absent; on failure a TypeError is set and false returned. `out` has one slot
// per parameter.
bool bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out);
// The same for a call given as a tuple and an optional dict (the constructor).
bool bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// The `__name__` of the object's type, or "?" when the host cannot give it.
std::string type_name_of(PyObject* obj);

// Sets TypeError "'{}' object is not an instance of '{}'" (or "'None' is not an instance of '{}'").
void raise_not_an_instance(PyObject* obj, const char* expected);

// Replaces a pending TypeError with TypeError "argument '{param}': {message}" caused by it; any other pending
// exception stays as it is.
void wrap_argument_error(const char* param);

// A `str` argument as UTF-8 text (a lone surrogate raises the host's UnicodeEncodeError); nullopt with the
// (wrapped) exception set on failure.
std::optional<std::string> text_argument(PyObject* obj, const char* param);
// The same without a copy: a view of the UTF-8 form the `str` keeps of itself, valid while `obj` lives (a call's
// own argument lives until the call returns).
std::optional<std::string_view> text_view_argument(PyObject* obj, const char* param);

// A file path as os.fspath takes it: a str, bytes, or an os.PathLike giving either. Bytes are kept as they are, a
// str is encoded as the host encodes file names (os.fsencode). nullopt with the (wrapped) exception set on failure,
// the host's own TypeError for any other object.
std::optional<std::string> path_argument(PyObject* obj, const char* param);

// `busy_timeout_ms`: an integer by the host's integer protocol from 0 to 4294967295.
std::optional<std::uint32_t> timeout_argument(PyObject* obj, const char* param);

// `max_result_rows`: an integer by the host's integer protocol from 0 to 2**63-1; outside that a ValueError
// naming the parameter and the value given.
std::optional<std::uint64_t> row_cap_argument(PyObject* obj, const char* param);

// `params`: absent or None gives a null pointer, a dict (subclasses included) itself; false with the wrapped
// TypeError set for anything else.
bool params_argument(PyObject* obj, const char* param, PyObject** dict);

// `properties`, `nodes`, `edges`: a sequence that is not a str, every item passing `is_item` (a type check such
// as PyDict_Check), as a new list holding its items in sequence order. A str, an object that is no sequence
// or an item of another type is a TypeError naming `item_type` (wrapped); nullptr with it set.
PyObject* sequence_argument(PyObject* obj, const char* param, int (*is_item)(PyObject*), const char* item_type);

// `properties`: a sequence (not a `str`) of `str`, as UTF-8 texts in sequence order; nullopt with the (wrapped)
// exception set on failure.
std::optional<std::vector<std::string>> texts_argument(PyObject* obj, const char* param);

}  // namespace quillmere::binding
