// The `Database` class: one engine handle bound to the thread that created the object. It opens a file or a
// private in-memory database, runs one-shot queries with the interpreter lock released around the engine
// work, writes snapshots and closes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace quillmere::binding {

// The class object, created at its first use and kept for the life of the process (a borrowed reference);
// nullptr with an exception set when it cannot be created.
PyObject* database_type();

}  // namespace quillmere::binding
