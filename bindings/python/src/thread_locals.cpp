#include "thread_locals.h"

#include <link.h>

#include <cstddef>

namespace {

// The loader's argument for a dynamic thread-local access: the object's module id and an offset in its block.
struct TlsIndex {
    unsigned long module;
    unsigned long offset;
};

}  // namespace

extern "C" void* __tls_get_addr(TlsIndex* index);

namespace quillmere::binding {
namespace {

int allocate_block(dl_phdr_info* info, std::size_t, void*) {
    // dlpi_tls_data is null exactly when the object has a block that this thread has not allocated yet.
    if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr) {
        TlsIndex index{static_cast<unsigned long>(info->dlpi_tls_modid), 0};
        static_cast<void>(__tls_get_addr(&index));
    }
    return 0;
}

}  // namespace

void prepare_thread_locals() noexcept {
    // This module's own block is the first to be allocated, by this read.
    thread_local bool is_prepared = false;
    if (is_prepared) return;
    dl_iterate_phdr(allocate_block, nullptr);
    is_prepared = true;
}

}  // namespace quillmere::binding
