// The reclaimer's thread: started on the first hand-over after it last stopped, it frees what is pending until
// nothing is and stops, so an idle reclaimer holds no thread.
#include "types/reclaimer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace quillmere::types {

Reclaimer::~Reclaimer() {
    // Nothing is handed over any more (the owner is going): the worker stops once pending_ is empty.
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

void Reclaimer::hand_over(std::unique_ptr<Garbage> garbage) noexcept {
    std::thread stopped;  // a worker that has finished, joined once the lock is given back
    {
        std::lock_guard lock(mutex_);
        try {
            pending_.push_back(std::move(garbage));
        } catch (...) {
            return;  // no memory to note it: `garbage` is freed here as it goes out of scope
        }
        if (!is_running_) {
            stopped = std::move(worker_);
            try {
                worker_ = std::thread([this] { run(); });
                is_running_ = true;
            } catch (const std::system_error&) {
                // No thread to be had: the garbage is freed here after all, once the lock is given back.
                garbage = std::move(pending_.back());
                pending_.pop_back();
            }
        }
        if (garbage == nullptr) ++handed_over_;
    }
    if (stopped.joinable()) stopped.join();
}

void Reclaimer::run() {
    std::vector<std::unique_ptr<Garbage>> taken;
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
        taken.swap(pending_);
        is_freeing_ = true;
        lock.unlock();
        taken.clear();
        lock.lock();
        is_freeing_ = false;
    }
    is_running_ = false;
    idle_.notify_all();
}

void Reclaimer::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !is_freeing_; });
}

void Reclaimer::release_pages(void* begin, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // Only whole pages: the ends of the range may share a page with memory the allocator keeps for itself.
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    for (std::uintptr_t at = first; at < last;) {
        const std::uintptr_t length = std::min<std::uintptr_t>(kPieceBytes, last - at);
        // Each call takes the address-space lock for one piece only, so a thread waiting to map or unmap gets in
        // between two pieces. A failure (a locked or huge-page mapping) leaves the pages to the final free.
        if (::madvise(reinterpret_cast<void*>(at), length, MADV_DONTNEED) != 0) return;
        at += length;
    }
}

std::uint64_t Reclaimer::handed_over() const {
    std::lock_guard lock(mutex_);
    return handed_over_;
}

}  // namespace quillmere::types
