// The calling rules every method of the module's objects follows before its own work: the object belongs to
// the thread that created it, and a call takes it exclusively (or shared, for __repr__ and __enter__) for its
// whole length, giving it up on every exit. Releasing an object is no call: any thread may drop the last
// reference, and the release then ends what the object holds on that thread.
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
};

enum class Use { Exclusive, Shared };

// Which threads may take the object. Every call is refused off the creating thread. `Any` serves the release of a
// transaction, which gives its handle back to the Database that lent it on whatever thread drops the last
// reference: no call of the transaction can be running then, and a call of the Database that might be
// running holds its use, which the guard still checks, while the interpreter lock keeps the two from overlapping.
enum class Threads { Creating, Any };

// How a use conflict is raised: RuntimeError for an ordinary method call; the internal fault (same text) where
// the binding takes an object on its own account or a conflict would break the lending of the handle.
enum class Conflict { RuntimeError, InternalFault };

// Runs the thread check (unless `threads` is Any) and takes the use; when either fails the host exception is set
// (the internal fault for a foreign thread, RuntimeError "Already borrowed" / "Already mutably borrowed" for a
// conflict) and ok() is false; `conflict` chooses the class of a conflict's exception. The use is given back
// when the guard ends. `class_name` names the class in the thread refusal and must outlive the guard.
class CallGuard {
  public:
    CallGuard(ObjectState& state, std::string_view class_name, Use use, Conflict conflict = Conflict::RuntimeError,
              Threads threads = Threads::Creating);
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

}  // namespace quillmere::binding
