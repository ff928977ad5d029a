# The IANA time-zone table compiled into quillmere_core, in the temporal layer: a small host tool turns the build
# machine's TZif files (tzdata, installed by scripts/setup.sh) into one generated source in the build directory.
set(QM_ZONEINFO_DIR "/usr/share/zoneinfo" CACHE PATH "tzdata directory the zone table is generated from")

add_executable(qm_zonegen ${CMAKE_CURRENT_LIST_DIR}/zonegen.cpp)
# Built and run even by a check that only parses the other sources (scripts/clang_check.sh names a launcher that
# produces no code): the table it writes is one of those sources.
set_target_properties(qm_zonegen PROPERTIES CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")

set(QM_ZONE_DATA_CPP ${CMAKE_BINARY_DIR}/generated/temporal/zone_data.cpp)
set(QM_ZONE_DEPENDS qm_zonegen)
if(EXISTS ${QM_ZONEINFO_DIR}/tzdata.zi)
  list(APPEND QM_ZONE_DEPENDS ${QM_ZONEINFO_DIR}/tzdata.zi)  # rebuilt when tzdata is upgraded
endif()

add_custom_command(
  OUTPUT ${QM_ZONE_DATA_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/temporal
  # The tool may be built with the sanitizers; its one-shot run needs no leak check (which fails under ptrace).
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:qm_zonegen> ${QM_ZONEINFO_DIR} ${QM_ZONE_DATA_CPP}
  DEPENDS ${QM_ZONE_DEPENDS}
  COMMENT "Generating the compiled-in time-zone table from ${QM_ZONEINFO_DIR}"
  VERBATIM)

target_sources(qm_temporal PRIVATE ${QM_ZONE_DATA_CPP})
