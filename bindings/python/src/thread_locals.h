// Thread-local storage made ready before engine work. The engine and the C++ runtime it uses (the exception
// machinery of libstdc++, RE2) keep thread-locals in shared objects loaded after the interpreter started, and
// the C library allocates such a block lazily, on the first access in each thread; when that allocation fails
// the process aborts. The first access would often come at the worst moment: the first exception a thread
// throws is std::bad_alloc when memory has just run out. Every entry point therefore makes the blocks ready
// first, while memory is still to be had.
#pragma once

namespace quillmere::binding {

// Allocates, in the calling thread, the thread-local block of every loaded shared object that has one and
// lacks it there. The work is done at a thread's first call; later calls cost one thread-local read. Safe to
// call with or without the interpreter lock.
void prepare_thread_locals() noexcept;

}  // namespace quillmere::binding
