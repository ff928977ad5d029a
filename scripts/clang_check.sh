#!/usr/bin/env bash
# Compiles the engine library with clang (no sanitizers, warnings as errors), so code that only g++ takes is
# caught. A compile, not a test run: the tests run under scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QM_CLANG_BUILD_DIR:-build/clang}
jobs=${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQM_SANITIZE=OFF -DQM_WERROR=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_PYTHON=ON
# Every library the project builds: the engine and the Python extension.
targets=(quillmere_core _quillmere)
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
echo "clang build of ${targets[*]}: ok"
