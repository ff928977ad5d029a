// The calling rules every method of the module's objects follows before its own work: the object belongs to
// the thread that created it, and a call takes it exclusively (or shared, for __repr__ and __enter__) for its
// whole length, giving it up on every exit.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

namespace quillmere::binding {

// Kept in every instance, next to its fields. `borrow`: 0 free, -1 taken exclusively, n > 0 taken shared n times.
struct ObjectState {
    int borrow = 0;
    unsigned long thread = 0;

    // The state of an object created now, on the calling thread.
    static ObjectState created_here() { return ObjectState{0, PyThread_get_thread_ident()}; }
    bool is_on_creating_thread() const { return thread == PyThread_get_thread_ident(); }
};

enum class Use { Exclusive, Shared };

// How a use conflict is raised: RuntimeError for an ordinary method call; the internal fault (same text) where
// the binding takes an object on its own account or a conflict would break the lending of the handle.
enum class Conflict { RuntimeError, InternalFault };

// Runs the thread check and takes the use; when either fails the host exception is set (the internal fault
// for a foreign thread, RuntimeError "Already borrowed" / "Already mutably borrowed" for a conflict) and
// ok() is false; `conflict` chooses the class of a conflict's exception. The use is given back when the guard
// ends. `class_name` names the class in the thread refusal and must outlive the guard.
class CallGuard {
  public:
    CallGuard(ObjectState& state, std::string_view class_name, Use use, Conflict conflict = Conflict::RuntimeError);
    ~CallGuard();
    // The use is one call's own: a copy would give it back twice.
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    bool ok() const { return taken_; }

  private:
    ObjectState& state_;
    Use use_;
    bool taken_ = false;
};

// The release of an object on a thread other than its creating thread: reports the unraisable RuntimeError
// "{class_name} is unsendable, but is being dropped on another thread", keeping any exception that was pending.
// The caller leaves the object's fields in place, so a handle they hold is never closed.
void report_dropped_on_other_thread(std::string_view class_name);

}  // namespace quillmere::binding
