// The host's interrupt check: Ctrl-C, and any other signal whose Python handler raises, stops a running
// statement. Every database handle the module opens is given it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "storage/sqlite/interrupt.h"

namespace quillmere::binding {

// Asked by the engine while a statement runs with the interpreter lock released: takes the lock, runs the
// interpreter's pending signal handlers (PyErr_CheckSignals, which does nothing off the main thread) and gives
// the lock back. True when a handler raised; its exception (KeyboardInterrupt for SIGINT's default handler)
// stays pending on the calling thread, and the statement's Interrupted error becomes that exception (to_py_err).
// The limited API has no lock-free view of "a signal arrived", so the engine asks at most every
// Connection::kInterruptAskEvery. Stateless; one object serves every handle.
class SignalCheck final : public storage::sqlite::InterruptCheck {
  public:
    bool is_interrupted() const override;
};

// The module's one check, living for the process.
const SignalCheck& signal_check();

}  // namespace quillmere::binding
