#!/usr/bin/env bash
# Builds the Python package as a release cp311-abi3 wheel (an extension linked with the sanitizers would not
# import without preloading their runtime), installs it with its test extra into a fresh virtual environment,
# runs the pytest suite in tests/python and checks the type stub against the module. The same wheel is then
# imported under every newer CPython the machine has.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/phase.sh

jobs=${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}
python=${QM_PYTHON:-python3}
venv=build/venv
wheelhouse=build/wheelhouse

rm -rf "$venv" "$wheelhouse"
"$python" -m venv "$venv"
# The build folder is fixed (pyproject.toml), so a rebuild is incremental and ccache serves the objects.
CMAKE_BUILD_PARALLEL_LEVEL=$jobs phase "release wheel" \
  "$venv/bin/python" -m pip wheel --quiet --no-deps --wheel-dir "$wheelhouse" .
wheel=$(echo "$wheelhouse"/quillmere-*-cp311-abi3-*.whl)
[ -f "$wheel" ] || { echo "no cp311-abi3 wheel was built" >&2; exit 1; }
phase "install" "$venv/bin/python" -m pip install --quiet "$wheel[test]"

# From the tests' own folder, so that nothing but the installed package can be imported as quillmere.
(cd tests/python && phase "pytest" "../../$venv/bin/python" -m pytest -q -p no:cacheprovider .)
(cd tests/python && phase "stubtest" "../../$venv/bin/python" -m mypy.stubtest quillmere._quillmere)

# The same wheel under newer interpreters, when present (on PATH or under pyenv).
candidates=()
for minor in 12 13 14 15; do
  command -v "python3.$minor" >/dev/null 2>&1 && candidates+=("$(command -v "python3.$minor")")
done
if command -v pyenv >/dev/null 2>&1; then
  for exe in "$(pyenv root)"/versions/3.1[2-9]*/bin/python3; do
    [ -x "$exe" ] && candidates+=("$exe")
  done
fi
for exe in "${candidates[@]}"; do
  "$exe" --version >/dev/null 2>&1 || continue
  version=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  other="build/venv-$version"
  rm -rf "$other"
  "$exe" -m venv "$other"
  "$other/bin/python" -m pip install --quiet --no-deps "$wheel"
  (cd tests/python && "../../$other/bin/python" -c \
    'import quillmere; db = quillmere.Database.open_memory(); assert db.query("RETURN 1 AS x") == [{"x": 1}]')
  echo "the cp311-abi3 wheel imports and runs under Python $version"
done
