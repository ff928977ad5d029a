#!/bin/sh
# Compiler launcher of the clang check (scripts/clang_check.sh): runs the compile command it is given as a
# front-end pass only (parsing, template instantiation, every warning of -Wall -Wextra -Werror; no code
# generation), then leaves an empty file where the object would be, so that ninja sees the step done and
# rebuilds it only when the source or a header it includes (from the dependency file the pass still writes)
# changes. The empty objects are never linked: the check builds object files only. A precompiled header
# (cmake/pch.cmake) is built for real, as the sources after it load it.
set -e
out=""
prev=""
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
case $out in
  *.pch) exec "$@" ;;
esac
"$@" -fsyntax-only
[ -z "$out" ] || : > "$out"
