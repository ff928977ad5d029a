// The module's exception classes and the one place that raises them: engine errors by kind (`to_py_err`),
// the internal fault (a class outside `Exception`, for thread refusals, broken invariants and engine faults),
// and the translation of C++ exceptions at every entry point.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <type_traits>

#include "lent_objects.h"
#include "thread_locals.h"
#include "types/error.h"

namespace quillmere::binding {

enum class ExcClass { QuillbaseError, ParseError, StorageError, NodeNotFoundError };

// The class object of `which`, created at its first use and kept for the life of the process (a borrowed
// reference), or nullptr with the internal fault raised when it cannot be created. The three subclasses
// obtain QuillbaseError first.
PyObject* exception_class(ExcClass which);

// `_quillmere.InternalFault` (derived from BaseException), created once like the classes above; nullptr with
// an exception set when it cannot be created.
PyObject* internal_fault_class();

// Sets the internal fault with `text` as the pending exception. Always returns nullptr, for `return raise_...`.
PyObject* raise_internal_fault(std::string_view text);

// Sets the exception of an engine error: StorageError, ParseError or NodeNotFoundError by kind, QuillbaseError
// for every other kind, with the display text (hint line included) as its one argument. An Interrupted error
// with an exception already pending (the one a signal handler raised) keeps that exception. Returns nullptr.
PyObject* to_py_err(const types::GraphError& error);

// Sets a host exception of `type` holding `text`. Returns nullptr.
PyObject* raise_text(PyObject* type, std::string_view text);

// Turns the C++ exception being handled into the pending host exception: quillmere::InternalError and any other
// std::exception become the internal fault with their text, std::bad_alloc a MemoryError. Call it only inside a
// catch block. Returns nullptr.
PyObject* raise_current_exception();

// Runs `body` (returning PyObject*, or int for slots of that form) and lets no C++ exception through. The
// calling thread's thread-local storage is made ready first (thread_locals.h).
template <class Body>
auto guard_entry(Body&& body) noexcept -> decltype(body()) {
    prepare_thread_locals();
    // Last, once the call's own values are gone: the objects lent to values dropped since the last call return.
    struct ReleaseReturned {
        ~ReleaseReturned() { release_returned_objects(); }
    } release_returned;
    try {
        return body();
    } catch (...) {
        raise_current_exception();
        if constexpr (std::is_same_v<decltype(body()), int>) {
            return -1;
        } else {
            return nullptr;
        }
    }
}

}  // namespace quillmere::binding
