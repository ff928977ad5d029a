// Creation of the module's classes from their type specs under their bare names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quillmere::binding {

// Creates the class of `spec` (a bare name without a module part), with "_quillmere" as its __module__. The
// host warns about a bare name at creation; that warning is kept from the caller's filters (an import under
// "-W error" would fail on it). A new reference, or nullptr with an exception set.
PyObject* make_class(PyType_Spec* spec);

}  // namespace quillmere::binding
