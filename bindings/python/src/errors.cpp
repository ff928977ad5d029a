// The exception classes live in function-local slots filled at first use, under the interpreter lock; the
// host keeps them for the life of the process, so every raise and every import shares the same objects.
#include "errors.h"

#include <new>
#include <string>

#include "messages.h"
#include "py_ref.h"
#include "types/internal_error.h"

namespace quillmere::binding {
namespace {

// Creates `name` deriving from `base` once; later calls return the same object.
PyObject* cached_class(PyObject*& slot, const char* name, PyObject* base) {
    if (slot == nullptr) slot = PyErr_NewException(name, base, nullptr);
    return slot;
}

}  // namespace

PyObject* internal_fault_class() {
    static PyObject* slot = nullptr;
    return cached_class(slot, "_quillmere.InternalFault", PyExc_BaseException);
}

PyObject* exception_class(ExcClass which) {
    static PyObject* quillbase = nullptr;
    static PyObject* parse = nullptr;
    static PyObject* storage = nullptr;
    static PyObject* node_not_found = nullptr;
    PyObject* base = cached_class(quillbase, "_quillmere.QuillbaseError", PyExc_Exception);
    PyObject* made = base;
    if (base != nullptr) {
        switch (which) {
            case ExcClass::QuillbaseError: break;
            case ExcClass::ParseError: made = cached_class(parse, "_quillmere.ParseError", base); break;
            case ExcClass::StorageError: made = cached_class(storage, "_quillmere.StorageError", base); break;
            case ExcClass::NodeNotFoundError:
                made = cached_class(node_not_found, "_quillmere.NodeNotFoundError", base);
                break;
        }
    }
    if (made == nullptr) raise_internal_fault(messages::exception_type_init_failed());
    return made;
}

PyObject* raise_text(PyObject* type, std::string_view text) {
    PyRef message = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!message) return nullptr;
    PyErr_SetObject(type, message.get());
    return nullptr;
}

PyObject* raise_internal_fault(std::string_view text) {
    PyObject* fault = internal_fault_class();
    if (fault == nullptr) return nullptr;  // the failure to create it is the pending exception
    return raise_text(fault, text);
}

PyObject* to_py_err(const types::GraphError& error) {
    // The signal handler's exception, left pending by the interrupt check, is what the caller sees.
    if (error.kind() == types::ErrorKind::Interrupted && PyErr_Occurred() != nullptr) return nullptr;
    ExcClass which = ExcClass::QuillbaseError;
    switch (error.kind()) {
        case types::ErrorKind::Storage: which = ExcClass::StorageError; break;
        case types::ErrorKind::Query: which = ExcClass::ParseError; break;
        case types::ErrorKind::NodeNotFound: which = ExcClass::NodeNotFoundError; break;
        default: break;
    }
    std::string text;
    try {
        text = error.message();
    } catch (...) {
        return raise_current_exception();
    }
    PyObject* type = exception_class(which);
    if (type == nullptr) return nullptr;
    return raise_text(type, text);
}

PyObject* raise_current_exception() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const InternalError& e) {
        return raise_internal_fault(e.what());
    } catch (const std::exception& e) {
        return raise_internal_fault(e.what());
    } catch (...) {
        return raise_internal_fault(messages::unknown_exception());
    }
}

}  // namespace quillmere::binding
