# The layers of the engine, enforced by the build. Each folder of src/ (storage/ and cypher/ split into their
# subfolders; deeper folders belong to their subfolder: cypher/eval/functions/ is part of cypher/eval) is an object
# library named qm_<folder with / as _> that names the layers it includes. A layer compiles against a view of its
# own: a folder in the build tree that holds links to its own folder of src/ only (for storage/ and cypher/, to
# the files directly in them), never src/ itself. Includes are written relative to src/ ("storage/kv/kv.h"), so
# a layer sees its own folder, the layers it names and, through those, the layers their headers include
# (PUBLIC: named because a header includes it; PRIVATE: only its .cpp files do). Any other include, upward or
# undeclared, fails to compile with "No such file". `python3 scripts/include_graph.py` prints the graph the lists
# below follow. The layers are linked into the one static library quillmere_core.
#
# A new file needs nothing (sources are collected per folder). A new folder needs its qm_layer line (the
# configure fails naming the file that belongs to no layer), and a new include of another folder needs that
# folder in the includer's list.

set(QM_SRC ${PROJECT_SOURCE_DIR}/src)
set(QM_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)
set(QM_SPLIT_FOLDERS storage cypher)  # as scripts/include_graph.py splits them
set(QM_EXTERNAL_LIBS fmt::fmt PkgConfig::SQLITE3 PkgConfig::RE2 PkgConfig::ICU)

function(qm_layer_target folder out)
  string(REPLACE "/" "_" name ${folder})
  set(${out} qm_${name} PARENT_SCOPE)
endfunction()

# qm_layer(<folder> [PUBLIC <folder>...] [PRIVATE <folder>...])
function(qm_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qm_layer(${folder}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  qm_layer_target(${folder} target)
  string(REPLACE "/" "_" name ${folder})
  set(view ${QM_LAYER_VIEWS}/${name})
  file(REMOVE_RECURSE ${view})
  if(folder IN_LIST QM_SPLIT_FOLDERS)
    # Only the files directly in the folder: its subfolders are layers of their own.
    file(GLOB sources CONFIGURE_DEPENDS ${QM_SRC}/${folder}/*.cpp ${QM_SRC}/${folder}/*.cc)
    file(GLOB headers CONFIGURE_DEPENDS ${QM_SRC}/${folder}/*.h ${QM_SRC}/${folder}/*.hpp)
    file(MAKE_DIRECTORY ${view}/${folder})
    foreach(header ${headers})
      get_filename_component(file ${header} NAME)
      file(CREATE_LINK ${header} ${view}/${folder}/${file} SYMBOLIC)
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${QM_SRC}/${folder}/*.cpp ${QM_SRC}/${folder}/*.cc)
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${QM_SRC}/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  set(public "")
  set(private "")
  foreach(dep ${arg_PUBLIC})
    qm_layer_target(${dep} dep_target)
    list(APPEND public ${dep_target})
  endforeach()
  foreach(dep ${arg_PRIVATE})
    qm_layer_target(${dep} dep_target)
    list(APPEND private ${dep_target})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${view})
  target_link_libraries(${target} PUBLIC ${QM_EXTERNAL_LIBS} ${public} PRIVATE ${private})
  set_property(GLOBAL APPEND PROPERTY QM_LAYER_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY QM_LAYER_SOURCES ${sources})
endfunction()

# Lowest first. types and temporal include each other (the value model: values carry temporal records); an object
# library cannot link in a loop, so types sees temporal's view directly, below.
qm_layer(types)
qm_layer(temporal PUBLIC types)
qm_layer(log)
qm_layer(cypher/procedure PUBLIC types)
qm_layer(cypher/record PUBLIC types)
qm_layer(cypher/ast PUBLIC types)
qm_layer(storage PUBLIC types)
qm_layer(storage/encoding PUBLIC temporal types)
qm_layer(storage/sqlite PUBLIC types)
qm_layer(cypher/parser PUBLIC cypher/ast types)
qm_layer(storage/catalogue PUBLIC storage/sqlite types)
qm_layer(storage/kv PUBLIC storage/sqlite types)
qm_layer(id PUBLIC storage/sqlite types PRIVATE storage/kv)
qm_layer(stats PUBLIC storage/sqlite types PRIVATE storage/kv)
qm_layer(transaction PUBLIC cypher/record storage/sqlite temporal types PRIVATE log storage/catalogue storage/kv)
qm_layer(schema PUBLIC storage/sqlite types PRIVATE stats storage/encoding storage/kv)
qm_layer(storage/edge PUBLIC cypher/ast storage/kv storage/sqlite types PRIVATE id stats storage storage/encoding)
qm_layer(storage/node PUBLIC storage/kv storage/sqlite types
  PRIVATE id stats storage storage/edge storage/encoding)
qm_layer(cypher/eval PUBLIC cypher/ast cypher/record storage/sqlite temporal types
  PRIVATE cypher/parser storage/edge storage/node)
qm_layer(storage/index PUBLIC storage/catalogue storage/sqlite types
  PRIVATE storage storage/encoding storage/kv storage/node)
qm_layer(storage/fts PUBLIC storage/catalogue storage/sqlite types PRIVATE storage storage/index storage/node)
qm_layer(cypher/planner PUBLIC cypher/ast cypher/parser cypher/procedure cypher/record storage/catalogue
  storage/sqlite types PRIVATE cypher/eval stats storage/fts storage/index)
qm_layer(cypher/schema_infer PUBLIC cypher/ast cypher/planner cypher/record PRIVATE cypher/eval types)
qm_layer(cypher/physical PUBLIC cypher/ast cypher/planner cypher/record cypher/schema_infer types)
qm_layer(cypher PUBLIC cypher/ast cypher/physical cypher/planner cypher/schema_infer types PRIVATE cypher/parser)
qm_layer(cypher/executor PUBLIC cypher/ast cypher/eval cypher/physical cypher/planner cypher/procedure cypher/record
  cypher/schema_infer storage/edge storage/encoding storage/index storage/kv storage/node storage/sqlite temporal
  types PRIVATE log stats storage storage/fts)
qm_layer(cypher/entry PUBLIC cypher cypher/ast cypher/eval cypher/executor storage/sqlite transaction types
  PRIVATE cypher/parser cypher/physical cypher/planner cypher/schema_infer temporal)
qm_layer(db PUBLIC cypher cypher/record storage/sqlite temporal transaction types
  PRIVATE cypher/entry cypher/executor id log schema stats storage storage/edge storage/encoding
  storage/fts storage/index storage/kv storage/node)

target_include_directories(qm_types PUBLIC ${QM_LAYER_VIEWS}/temporal)

# Every source of src/ belongs to a layer.
get_property(QM_LAYER_SOURCES GLOBAL PROPERTY QM_LAYER_SOURCES)
file(GLOB_RECURSE QM_ALL_SOURCES CONFIGURE_DEPENDS ${QM_SRC}/*.cpp ${QM_SRC}/*.cc)
foreach(source ${QM_ALL_SOURCES})
  if(NOT source IN_LIST QM_LAYER_SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    message(FATAL_ERROR "${rel} belongs to no layer: add its folder with qm_layer() in cmake/layers.cmake")
  endif()
endforeach()

# The engine: one static library of every layer. What links it (the tests, the benchmarks, the Python extension)
# sits above all of them and includes from src/.
get_property(QM_LAYER_TARGETS GLOBAL PROPERTY QM_LAYER_TARGETS)
add_library(quillmere_core STATIC)
foreach(layer ${QM_LAYER_TARGETS})
  target_sources(quillmere_core PRIVATE $<TARGET_OBJECTS:${layer}>)
endforeach()
target_include_directories(quillmere_core PUBLIC ${QM_SRC})
target_link_libraries(quillmere_core PUBLIC ${QM_EXTERNAL_LIBS})

# Precompiled headers (cmake/pch.cmake): the layers of many sources each get one of the headers most of their
# sources include, directly or not (cypher/ast/ast.h and cypher/planner/ir.h take seconds each to parse); the
# others share one of the standard headers alone.
qm_precompile(qm_types)
foreach(layer ${QM_LAYER_TARGETS})
  if(NOT layer MATCHES "^qm_(types|cypher_ast|cypher_parser|cypher_eval|cypher_planner|cypher_physical|cypher_executor)$")
    qm_precompile(${layer} REUSE_FROM qm_types)
  endif()
endforeach()
qm_precompile(qm_cypher_ast HEADERS [["cypher/ast/ast.h"]] [["types/value.h"]])
qm_precompile(qm_cypher_parser HEADERS [["cypher/ast/ast.h"]] [["cypher/parser/peg/program.h"]]
  [["cypher/parser/peg/tree.h"]])
qm_precompile(qm_cypher_eval HEADERS [["cypher/ast/ast.h"]] [["cypher/eval/context.h"]] [["types/value.h"]])
qm_precompile(qm_cypher_planner HEADERS [["cypher/ast/ast.h"]] [["cypher/planner/ir.h"]])
qm_precompile(qm_cypher_physical HEADERS [["cypher/planner/ir.h"]] [["cypher/record/slot_record.h"]])
qm_precompile(qm_cypher_executor HEADERS [["cypher/executor/operator.h"]] [["cypher/executor/context.h"]])

# The probes of the layer test (cmake/layer_probe.cmake, run by ctest): sources compiled with the include
# directories of the storage/node layer, built only by that test.
foreach(kind allowed upward undeclared)
  add_library(qm_layer_probe_${kind} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/layer_probe/${kind}.cpp)
  target_include_directories(qm_layer_probe_${kind} PRIVATE $<TARGET_PROPERTY:qm_storage_node,INCLUDE_DIRECTORIES>)
  target_link_libraries(qm_layer_probe_${kind} PRIVATE ${QM_EXTERNAL_LIBS})
endforeach()
