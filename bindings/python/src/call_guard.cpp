#include "call_guard.h"

#include <string>

#include "errors.h"
#include "messages.h"

namespace quillmere::binding {

namespace {

void raise_conflict(Conflict conflict, const std::string& text) {
    if (conflict == Conflict::InternalFault) {
        raise_internal_fault(text);
    } else {
        raise_text(PyExc_RuntimeError, text);
    }
}

}  // namespace

CallGuard::CallGuard(ObjectState& state, std::string_view class_name, Use use, Conflict conflict)
    : state_(state), use_(use) {
    const unsigned long here = PyThread_get_thread_ident();
    if (state.thread != here) {
        raise_internal_fault(messages::sent_to_other_thread(class_name, state.thread, here));
        return;
    }
    if (use == Use::Exclusive) {
        if (state.borrow != 0) {
            raise_conflict(conflict, messages::already_borrowed());
            return;
        }
        state.borrow = -1;
    } else {
        if (state.borrow < 0) {
            raise_conflict(conflict, messages::already_mutably_borrowed());
            return;
        }
        ++state.borrow;
    }
    taken_ = true;
}

CallGuard::~CallGuard() {
    if (!taken_) return;
    if (use_ == Use::Exclusive) {
        state_.borrow = 0;
    } else {
        --state_.borrow;
    }
}

void report_dropped_on_other_thread(std::string_view class_name) {
    PyObject* type_saved = nullptr;
    PyObject* value_saved = nullptr;
    PyObject* traceback_saved = nullptr;
    PyErr_Fetch(&type_saved, &value_saved, &traceback_saved);
    guard_entry([&]() -> PyObject* {
        return raise_text(PyExc_RuntimeError, messages::dropped_on_other_thread(class_name));
    });
    PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type_saved, value_saved, traceback_saved);
}

}  // namespace quillmere::binding
