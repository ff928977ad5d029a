// The `Database` class: one engine handle bound to the thread that created the object. It opens a file or a
// private in-memory database, runs one-shot queries with the interpreter lock released around the engine
// work, writes snapshots, closes, and lends its handle to a transaction object for an explicit transaction.
// Whichever thread releases it closes its handle.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "call_guard.h"
#include "db/database.h"

namespace quillmere::binding {

// The class object, created at its first use and kept for the life of the process (a borrowed reference);
// nullptr with an exception set when it cannot be created.
PyObject* database_type();

// Gives `handle` back to the Database object `owner` that lent it, which is open again (a handle still in its
// slot is released first). The owner is taken exclusively for the move, with the thread check unless `threads`
// is Any (the release of the transaction that borrowed it); when it is in use or, under the check, on another
// thread, the internal fault is raised, `handle` is released and false returned.
bool return_handle(PyObject* owner, db::Database handle, Threads threads);

}  // namespace quillmere::binding
