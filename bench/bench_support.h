// Set-up helpers shared by the benchmark drivers: a set-up step that fails ends the run at once, naming the
// error, since a benchmark of a half-built database measures nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "types/result.h"

namespace quillmere::bench {

// The value of a set-up step that must succeed.
template <class T>
T take(Result<T> result) {
    if (!result.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", result.error().message().c_str());
        std::abort();
    }
    return std::move(result).value();
}

// A set-up step without a value that must succeed.
inline void must(const Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", status.error().message().c_str());
        std::abort();
    }
}

}  // namespace quillmere::bench
