/*
 * Keeps an object's borrow count in step with the calls using it: the constructor checks the
 * thread, then the count, and changes the count only if nothing refuses, and the destructor undoes
 * just that change.
 */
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

CallGuard::CallGuard(ObjectState& state, std::string_view class_name, Use use, Conflict conflict, Threads threads)
    : state_(state), use_(use) {
    const unsigned long here = PyThread_get_thread_ident();
    // Tested before the count, so a foreign thread gets the internal fault whatever `conflict`
    // says.
    if (threads == Threads::Creating && state.thread != here) {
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
        // Shared uses may overlap: a count of 2 becomes 3, and only -1 refuses.
        if (state.borrow < 0) {
            raise_conflict(conflict, messages::already_mutably_borrowed());
            return;
        }
        ++state.borrow;
    }
    // Every refusal returns before this, so a failed guard's destructor leaves the other call's
    // use in place.
    taken_ = true;
}

CallGuard::~CallGuard() {
    if (!taken_) return;
    if (use_ == Use::Exclusive) {
        // An exclusive use is granted only from 0, so 0 restores the earlier count.
        state_.borrow = 0;
    } else {
        --state_.borrow;
    }
}

}  // namespace quillmere::binding
