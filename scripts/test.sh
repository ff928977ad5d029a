#!/usr/bin/env bash
# Builds the engine under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then compiles the
# library with clang as well (scripts/clang_check.sh) so that it stays standard C++ both compilers take, then
# builds the Python package as a release wheel and runs its tests (scripts/python_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${QM_BUILD_DIR:-build/asan}
source scripts/phase.sh

# Folders include only their own layer and lower ones; this prints the folder include graph and fails on a loop.
phase "include graph" python3 scripts/include_graph.py

# Full debug information locally; a CI run (CI set, as CI services do) keeps line tables only (-g1): the
# sanitizers' reports still name every frame's function, file and line, and the compile is a quarter cheaper.
if [ -n "${CI:-}" ]; then debug_flags="-g1 -O1"; else debug_flags="-g -O1"; fi
debug_flags=${QM_DEBUG_FLAGS:-$debug_flags}
phase "configure" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags"
phase "sanitizer build" cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
phase "engine tests" ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

phase "clang check" scripts/clang_check.sh
phase "python package" scripts/python_test.sh
