/*
 * Lets the engine's interrupt poll run Python signal handlers: PyGILState_Ensure works whether or
 * not the thread already holds the lock.
 */
#include "interrupt.h"

namespace quillmere::binding {

bool SignalCheck::is_interrupted() const {
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(gil);
    return raised;
}

const SignalCheck& signal_check() {
    static const SignalCheck check;
    return check;
}

}  // namespace quillmere::binding
