// The `ReadTransaction` and `WriteTransaction` classes: registered under their bare names, final and not
// callable; their instances come from Database.begin_read / begin_write, which arrive with explicit
// transactions, together with the classes' methods and fields.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quillmere::binding {

// The class objects, created at first use and kept for the life of the process (borrowed references); nullptr
// with an exception set when creation fails.
PyObject* read_transaction_type();
PyObject* write_transaction_type();

}  // namespace quillmere::binding
