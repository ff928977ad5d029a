// The extension module `_quillmere`: multi-phase initialisation with one execution step that adds the three
// classes and the four exception classes, in that order, stopping at the first failure.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "database.h"
#include "errors.h"
#include "transaction_classes.h"

namespace quillmere::binding {
namespace {

// A null obj yields false without setting an exception, so whatever produced it must already have
// set one. PyModule_AddObjectRef takes its own reference and leaves the caller's alone, so the
// type pointers that the transaction getters keep in statics stay valid.
bool add(PyObject* module, const char* name, PyObject* obj) {
    return obj != nullptr && PyModule_AddObjectRef(module, name, obj) == 0;
}

int module_exec(PyObject* module) {
    return guard_entry([&]() -> int {
        if (!PyModule_Check(module)) {
            PyErr_SetString(PyExc_TypeError, "the execution step was given an object that is not a module");
            return -1;
        }
        // The short circuit also keeps later getters from running with an exception pending, so
        // the first error is the one the import reports.
        const bool ok = add(module, "Database", database_type()) &&
                        add(module, "WriteTransaction", write_transaction_type()) &&
                        add(module, "ReadTransaction", read_transaction_type()) &&
                        add(module, "QuillbaseError", exception_class(ExcClass::QuillbaseError)) &&
                        add(module, "ParseError", exception_class(ExcClass::ParseError)) &&
                        add(module, "StorageError", exception_class(ExcClass::StorageError)) &&
                        add(module, "NodeNotFoundError", exception_class(ExcClass::NodeNotFoundError));
        return ok ? 0 : -1;
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The zero is the per-module state size; multi-phase initialisation rejects a negative one.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_quillmere",
    "Python module definition.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quillmere::binding

// Returns the definition, not a module: the import system creates the module from it and then runs
// module_exec.
PyMODINIT_FUNC PyInit__quillmere(void) { return PyModuleDef_Init(&quillmere::binding::kModule); }
