# Run by ctest (cmake -DQM_BINARY_DIR=<build> -P layer_probe.cmake): builds the probe targets that cmake/layers.cmake
# defines, each a source compiled with the include directories of the storage/node layer. The allowed one must
# build, so the others cannot fail for a reason of their own; an upward and an undeclared include must fail, on the
# header they name.
if(NOT QM_BINARY_DIR)
  message(FATAL_ERROR "layer_probe.cmake: pass -DQM_BINARY_DIR=<build directory>")
endif()

function(qm_probe target out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${QM_BINARY_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

qm_probe(qm_layer_probe_allowed rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the allowed includes of storage/node failed to build:\n${text}")
endif()
message(STATUS "storage/node includes its own, its named and their headers' layers: builds")

foreach(case "upward;db/database.h" "undeclared;log/log.h")
  list(GET case 0 kind)
  list(GET case 1 header)
  qm_probe(qm_layer_probe_${kind} rc text)
  string(REPLACE "." "\\." header_re ${header})
  # g++: "db/database.h: No such file or directory"; clang: "'db/database.h' file not found".
  if(rc EQUAL 0)
    message(FATAL_ERROR "an ${kind} include (${header}) from storage/node built")
  endif()
  if(NOT text MATCHES "${header_re}(: No such file or directory|' file not found)")
    message(FATAL_ERROR "an ${kind} include (${header}) from storage/node failed, but not on the header:\n${text}")
  endif()
  message(STATUS "an ${kind} include (${header}) from storage/node: not found")
endforeach()
