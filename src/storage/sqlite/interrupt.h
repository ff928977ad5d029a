// The host's interrupt check: the question "should the running statement stop?", which the engine asks now and
// then while a statement runs (Connection::watch_interrupts installs it for one statement).
#pragma once

namespace quillmere::storage::sqlite {

// Implemented by the host. `is_interrupted` is called on the thread running the statement, at most about every
// Connection::kInterruptAskEvery of engine time; it may block briefly (to take a host lock) and may leave a
// host-side record of why it said true (a pending host exception), which the caller picks up when the statement's
// error comes back. Once it has said true it is not asked again during that statement.
class InterruptCheck {
  public:
    virtual bool is_interrupted() const = 0;

  protected:
    ~InterruptCheck() = default;  // never owned through this interface
};

}  // namespace quillmere::storage::sqlite
