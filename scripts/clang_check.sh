#!/usr/bin/env bash
# Checks that the engine library and the Python extension compile with clang (no sanitizers, warnings as errors),
# so code that only g++ takes is caught. A front-end pass only (cmake/syntax_only.sh runs each compile command
# with -fsyntax-only): clang parses every source, instantiates every template it uses and reports every warning
# of -Wall -Wextra as an error, but generates no code, which is most of a build's time; the tests run under
# scripts/test.sh, and the release wheel (scripts/python_test.sh) links everything. The zone table generator
# (cmake/zonegen.cpp) is compiled for real, as the table it writes is one of the sources; the layer probes (meant
# not to compile) are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QM_CLANG_BUILD_DIR:-build/clang}
jobs=${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/cmake/syntax_only.sh" \
  -DQM_SANITIZE=OFF -DQM_WERROR=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_PYTHON=ON
# Every C++ object of the libraries the project builds (the engine's layers and the Python extension), and no
# link: the objects are empty.
mapfile -t objects < <(cmake --build "$build" -- -t targets all |
  sed -n 's/^\(.*\.o\): CXX_COMPILER__\([A-Za-z0-9_]*\)_.*$/\1 \2/p' |
  awk '$2 !~ /^qm_layer_probe_/ { print $1 }')
((${#objects[@]})) || { echo "no objects to check in $build" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs" -- "${objects[@]}"
echo "clang front-end check of ${#objects[@]} sources: ok"
