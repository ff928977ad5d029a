/*
 * Builds a class from its spec inside a `warnings.catch_warnings` scope that ignores
 * DeprecationWarning, then sets the class's `__module__`. The filter change is undone by
 * `__exit__` before the class is returned, whether or not the creation succeeded.
 */
#include "make_class.h"

#include "py_ref.h"

namespace quillmere::binding {

PyObject* make_class(PyType_Spec* spec) {
    PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
    if (!warnings) return nullptr;
    PyRef scope = PyRef::steal(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
    if (!scope) return nullptr;
    PyRef entered = PyRef::steal(PyObject_CallMethod(scope.get(), "__enter__", nullptr));
    if (!entered) return nullptr;
    PyRef filtered =
        PyRef::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore", PyExc_DeprecationWarning));
    PyRef type = filtered ? PyRef::steal(PyType_FromSpec(spec)) : PyRef();
    // Leave the warning scope whatever happened, keeping the first failure as the pending exception.
    PyObject* saved_type = nullptr;
    PyObject* saved_value = nullptr;
    PyObject* saved_traceback = nullptr;
    // Python code must not be called with an exception pending, so a failure of the filter or the
    // creation is set aside while `__exit__` runs. All three pointers stay null when nothing
    // failed.
    PyErr_Fetch(&saved_type, &saved_value, &saved_traceback);
    PyRef left = PyRef::steal(PyObject_CallMethod(scope.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
    if (saved_type != nullptr) {
        PyErr_Restore(saved_type, saved_value, saved_traceback);
        return nullptr;
    }
    if (!left || !type) return nullptr;
    if (PyObject_SetAttrString(type.get(), "__module__", PyRef::steal(PyUnicode_FromString("_quillmere")).get()) != 0) {
        return nullptr;
    }
    return type.release();
}

}  // namespace quillmere::binding
