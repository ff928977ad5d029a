// Stack room: the bounds of the stack a thread runs on, and fresh segments switched to with ucontext on the same
// thread. Under AddressSanitizer every switch is announced to it, so it tracks which stack is live.
#include "types/stack_room.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QM_STACK_ROOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_STACK_ROOM_ASAN 1
#endif
#endif

#if defined(QM_STACK_ROOM_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quillmere::types {

namespace {

// The lowest usable address of the stack this thread runs on now; null until first asked.
thread_local const char* t_stack_low = nullptr;

const char* thread_stack_low() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* base = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    const bool is_read = pthread_attr_getstack(&attr, &base, &size) == 0;
    (void)pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    if (!is_read) return nullptr;
    return static_cast<const char*>(base) + guard;
}

// What one switch to a segment and back carries.
struct StackSwitch {
    void (*body)(void*);
    void* arg;
    ucontext_t caller;
    ucontext_t callee;
    std::exception_ptr thrown;
    const void* caller_bottom = nullptr;
    std::size_t caller_size = 0;
};

thread_local StackSwitch* t_stack_switch = nullptr;

void stack_segment_entry() {
    StackSwitch& at = *t_stack_switch;
#if defined(QM_STACK_ROOM_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &at.caller_bottom, &at.caller_size);
#endif
    try {
        at.body(at.arg);
    } catch (...) {
        at.thrown = std::current_exception();
    }
#if defined(QM_STACK_ROOM_ASAN)
    // The segment ends here: no fake stack of it is kept.
    __sanitizer_start_switch_fiber(nullptr, at.caller_bottom, at.caller_size);
#endif
    swapcontext(&at.callee, &at.caller);
}

// A mapped segment with a guard page at its low end, unmapped when dropped.
class StackSegmentMap {
  public:
    StackSegmentMap() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, kStackSegment, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<char*>(mapped);
        if (mprotect(base_, page_, PROT_NONE) != 0) {
            munmap(base_, kStackSegment);
            throw std::bad_alloc();
        }
    }
    StackSegmentMap(const StackSegmentMap&) = delete;  // owns the mapping
    StackSegmentMap& operator=(const StackSegmentMap&) = delete;
    ~StackSegmentMap() { munmap(base_, kStackSegment); }

    char* low() const { return base_ + page_; }
    std::size_t size() const { return kStackSegment - page_; }

  private:
    char* base_ = nullptr;
    std::size_t page_ = 0;
};

}  // namespace

std::size_t stack_room() {
    if (t_stack_low == nullptr) t_stack_low = thread_stack_low();
    const auto* here = static_cast<const char*>(__builtin_frame_address(0));
    if (t_stack_low == nullptr || here <= t_stack_low) return 0;
    return static_cast<std::size_t>(here - t_stack_low);
}

void run_on_fresh_stack(void (*body)(void*), void* arg) {
    StackSegmentMap segment;
    StackSwitch at{body, arg, {}, {}, nullptr};
    if (getcontext(&at.callee) != 0) throw std::bad_alloc();
    at.callee.uc_stack.ss_sp = segment.low();
    at.callee.uc_stack.ss_size = segment.size();
    at.callee.uc_link = nullptr;
    makecontext(&at.callee, stack_segment_entry, 0);
    if (t_stack_low == nullptr) t_stack_low = thread_stack_low();
    const char* const outer_low = t_stack_low;
    StackSwitch* const outer_switch = t_stack_switch;
    t_stack_low = segment.low();
    t_stack_switch = &at;
#if defined(QM_STACK_ROOM_ASAN)
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, segment.low(), segment.size());
#endif
    swapcontext(&at.caller, &at.callee);
#if defined(QM_STACK_ROOM_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
    t_stack_low = outer_low;
    t_stack_switch = outer_switch;
    if (at.thrown) std::rethrow_exception(at.thrown);
}

}  // namespace quillmere::types
