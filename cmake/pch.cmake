# Precompiled headers: the standard library, fmt and the project headers that most sources of a target include
# (directly or through others) are parsed once per target instead of once per source, which is most of a source's
# front-end time (cypher/executor/operator.h alone takes six CPU-seconds to parse under the sanitizers). Each
# source still includes what it uses; the precompiled header is loaded ahead of it, so it only saves the parse (and
# hides a forgotten include: a build with -DQM_PCH=OFF compiles each source on its own).
# -Winvalid-pch (which CMake passes) makes an unusable one an error under QM_WERROR instead of a silent slow path.
#
# Only headers a target may include go into its precompiled header (a layer's own and those of the layers it
# names), so the layers stay enforced: a layer's precompiled header is built with that layer's include
# directories, and fails to build if it names a header the layer may not see.
#
# ccache caches a source compiled against a precompiled header only with the sloppiness below, and with g++ only
# when the header is found through -fpch-preprocess. A precompiled header records the absolute paths of what it
# includes, so one built in another directory would not stand for this tree's headers: the build directory is
# part of the cache key.
option(QM_PCH "Compile the engine, its tests and the Python extension against precompiled headers" ON)

set(QM_PCH_LAUNCHER "")
if(CCACHE_PROGRAM)
  set(QM_PCH_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_HASHDIR=true
      ${CCACHE_PROGRAM})
endif()

# The standard headers and fmt, which every precompiled header starts with: most sources include most of them.
set(QM_PCH_STD_HEADERS
  <algorithm> <array> <cmath> <cstddef> <cstdint> <deque> <functional> <limits> <map> <memory> <optional> <set>
  <span> <string> <string_view> <type_traits> <unordered_map> <utility> <variant> <vector> <fmt/format.h>)

# qm_precompile(<target> [HEADERS <header>...]) compiles <target> against a precompiled header of <header>...
# (written as target_precompile_headers takes them: [["dir/file.h"]], <file> or a path) followed by the standard
# headers above; <header>... come first, as Python.h must. qm_precompile(<target> REUSE_FROM <owner>) compiles it
# against <owner>'s, which needs the same compile options.
function(qm_precompile target)
  if(NOT QM_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REUSE_FROM" "HEADERS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qm_precompile(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${arg_HEADERS} ${QM_PCH_STD_HEADERS})
  endif()
  if(QM_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QM_PCH_LAUNCHER}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()
