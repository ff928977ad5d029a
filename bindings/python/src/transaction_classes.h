// The `ReadTransaction` and `WriteTransaction` classes: registered under their bare names, final and not
// callable. An instance comes only from Database.begin_read / begin_write and holds the engine handle, with
// its explicit transaction open, until a commit or a rollback (or its release) gives the handle back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "db/database.h"

namespace quillmere::binding {

// The class objects, created at first use and kept for the life of the process (borrowed references); nullptr
// with an exception set when creation fails.
PyObject* read_transaction_type();
PyObject* write_transaction_type();

enum class TxKind { Read, Write };

// A new transaction object of `kind` (created on the calling thread) that takes the handle out of `slot`, whose
// explicit transaction of that kind is open, and holds a strong reference to `owner`, the Database object that
// lent it and gets it back. nullptr with an exception set on failure, and `slot` still holds the handle.
// Precondition: `slot` holds a handle.
PyObject* new_transaction(TxKind kind, std::optional<db::Database>& slot, PyObject* owner);

}  // namespace quillmere::binding
