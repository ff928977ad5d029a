// The queue of lent objects whose keepers have gone, and the keepers that feed it.
#include "lent_objects.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quillmere::binding {
namespace {

// The objects whose keepers have gone, waiting for the interpreter lock. One queue for the process: a keeper may
// outlive the module object and the interpreter (a value kept in an engine cache), so the queue is never
// destroyed, and what is still queued when the process ends is left to it.
class ReturnedObjects {
  public:
    // Makes room for one more object to come back, so that its push cannot fail; throws std::bad_alloc, having
    // changed nothing, when there is none.
    void reserve_one() {
        std::lock_guard lock(mutex_);
        // Grown by doubling: a parameter may lend a million strings.
        if (returned_.capacity() < lent_ + 1) returned_.reserve(std::max(2 * returned_.capacity(), lent_ + 1));
        ++lent_;
    }
    // Never fails: reserve_one made the room.
    void push(PyObject* obj) noexcept {
        std::lock_guard lock(mutex_);
        returned_.push_back(obj);
    }
    // Releases the returned objects; the room stays for objects lent later. The interpreter lock held.
    void release_all() noexcept {
        std::lock_guard lock(mutex_);
        for (PyObject* obj : returned_) Py_DECREF(obj);
        lent_ -= returned_.size();
        returned_.clear();
    }

  private:
    std::mutex mutex_;
    std::size_t lent_ = 0;  // objects lent and not yet released
    std::vector<PyObject*> returned_;
};

ReturnedObjects& returned_objects() {
    static ReturnedObjects* const queue = new ReturnedObjects();
    return *queue;
}

}  // namespace

std::shared_ptr<const void> lend_to_engine(PyObject* obj) {
    returned_objects().reserve_one();
    Py_INCREF(obj);
    // On a failed allocation the shared_ptr calls the deleter itself: the reference goes to the queue.
    return std::shared_ptr<const void>(obj, [](const void* lent) {
        returned_objects().push(const_cast<PyObject*>(static_cast<const PyObject*>(lent)));
    });
}

void release_returned_objects() noexcept { returned_objects().release_all(); }

}  // namespace quillmere::binding
