// Host objects lent to the engine: a long str parameter is read in place, its UTF-8 bytes borrowed, and the value
// holds a reference to the str for as long as any copy of it lives. The engine drops values on any thread, with
// or without the interpreter lock, and a reference count may change only under the lock: a dropped reference is
// therefore queued, and released by the next entry point of the module, which holds the lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

namespace quillmere::binding {

// A keeper of `obj` for a value that borrows from it (types::Value::borrowed_text): takes a reference of its own
// now (the interpreter lock held), and queues it for release when the last copy of the keeper goes, on any
// thread. Throws std::bad_alloc with the reference already queued.
std::shared_ptr<const void> lend_to_engine(PyObject* obj);

// Releases the references whose keepers have gone. Holds the interpreter lock; run at the end of every entry
// point. Releasing an exact str runs no host code.
void release_returned_objects() noexcept;

}  // namespace quillmere::binding
