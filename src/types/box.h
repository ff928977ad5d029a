// Box<T>: one heap value with value semantics, shared between copies. A variant holds a large or recursive payload
// through it, and copying a value that holds one (a row carrying a list on, a kept record) bumps a count instead
// of copying the payload. The payload is never changed while more than one box holds it: mutate() first gives
// this box a payload of its own (copy on write). A moved-from box is empty and may only be destroyed or assigned
// to.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quillmere::types {

// Thread rules: the count is atomic (std::shared_ptr's), so boxes that share a payload may be copied and dropped
// on different threads (a value kept in a plan cache is copied by whichever statement runs). A box itself, like
// any value, is used by one thread at a time.
template <class T>
class Box {
  public:
    Box(T value) : payload_(std::make_shared<T>(std::move(value))) {}
    // Takes a payload no other box holds yet (not null).
    explicit Box(std::shared_ptr<T> payload) : payload_(std::move(payload)) {}
    Box(const Box&) = default;
    Box(Box&&) noexcept = default;
    Box& operator=(const Box&) = default;
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    // Read access only: a payload may be shared, so changes go through mutate().
    const T& operator*() const { return *payload_; }
    const T* operator->() const { return payload_.get(); }

    // The payload, made this box's own first when another box shares it; valid until the box is next copied
    // from, assigned or destroyed.
    T& mutate() {
        if (!is_sole_owner()) payload_ = std::make_shared<T>(std::as_const(*payload_));
        return *payload_;
    }

    // How many boxes hold the payload (a snapshot: other threads may change it when the payload is shared).
    long owners() const { return payload_.use_count(); }
    // The payload's address: the same for boxes that share it.
    const void* payload_id() const { return payload_.get(); }

  private:
    bool is_sole_owner() const {
        if (payload_.use_count() != 1) return false;
        // The last other owner let go with a release; this pairs with it, so whatever that owner read of the
        // payload happens before this box changes it.
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    }

    std::shared_ptr<T> payload_;
};

}  // namespace quillmere::types
