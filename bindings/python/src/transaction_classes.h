// The `ReadTransaction` and `WriteTransaction` classes: registered under their bare names, final and not
// callable. An instance comes only from Database.begin_read / begin_write and holds the engine handle, with
// its explicit transaction open, until a commit or a rollback gives the handle back to its Database.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "db/database.h"

namespace quillmere::binding {

// The class objects, created at first use and kept for the life of the process (borrowed references); nullptr
// with an exception set when creation fails.
PyObject* read_transaction_type();
PyObject* write_transaction_type();

enum class TxKind { Read, Write };

// A new transaction object of `kind` (created on the calling thread) holding `handle`, whose explicit
// transaction of that kind is open, and a strong reference to `owner`, the Database object that lent it and
// gets it back. nullptr with an exception set on failure; `handle` is then released, which rolls it back.
PyObject* new_transaction(TxKind kind, db::Database handle, PyObject* owner);

}  // namespace quillmere::binding
