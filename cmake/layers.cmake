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

# A layer's sources compile QM_UNITY_BATCH to a translation unit (a unity build, as the tests do): most of a
# source's compile is the headers it shares with the others of its folder, parsed and instantiated once per batch
# instead of once per file. 1: each source alone (what shows a source that compiles only because another of its
# batch included a header for it).
set(QM_UNITY_BATCH 8 CACHE STRING "Engine source files per translation unit (1: one each)")
# Sources compiled alone. Most define a file-local name (in an unnamed namespace, or a namespace-scope constant)
# that another source of the same layer defines in the same namespace, or that a header other sources of the layer
# include declares there; one file of each such pair or group still joins a batch:
#   cypher/eval: kArms, the table of each function family (functions/conversion.cpp keeps its batch)
#   cypher/executor: id_value (convert.cpp, util.cpp), query_equal (sources/index_probe.cpp, seeded_source.cpp),
#     node_id (writes/write_rows.cpp, write_target.cpp), Order (expansion/count_degrees.cpp, count_paths.cpp)
#   cypher/physical: counts_rows (degree_count.cpp, fulltext_reads.cpp), is_bare (fulltext_reads.cpp, needs.cpp),
#     is_variable (distinct_ends.cpp, needs.cpp)
#   storage/edge: lists (adjacency_cursor.cpp, degrees.cpp), kTypeAt (edge_facts.cpp, out_edges.cpp); degrees.cpp's
#     visit_adjacency_rows would also join the overloads of edge_scan.h's
#   storage/encoding: field_of_key (entity_codec.cpp, temporal_codec.cpp)
#   storage/kv: truncate (adjacency_log.cpp, held_edge_props.cpp)
#   storage/node: kNextColumnSql, kUpperKeySql (label_cursor.cpp, label_members.cpp)
#   temporal: text.cpp's kNanosPerSecond, beside calendar.h's in the sources after it
#   transaction: send (savepoint.cpp, transaction.cpp)
#   types: stack_room.cpp includes the system's context-switching headers, which no other source should see
# And g++ (-Wsubobject-linkage) refuses, in a source included rather than compiled itself, a class of a named
# namespace with a member whose type is in an unnamed namespace: cypher/executor's writes/merge.cpp (MergeSearch)
# and expansion/distinct_ends_walk.cpp (DistinctEndsWalk::State).
set(QM_UNITY_ALONE
  cypher/eval/functions/entity.cpp cypher/eval/functions/list.cpp cypher/eval/functions/math.cpp
  cypher/eval/functions/temporal.cpp
  cypher/executor/util.cpp cypher/executor/sources/seeded_source.cpp cypher/executor/writes/write_target.cpp
  cypher/executor/expansion/count_paths.cpp cypher/executor/writes/merge.cpp
  cypher/executor/expansion/distinct_ends_walk.cpp
  cypher/physical/fulltext_reads.cpp cypher/physical/needs.cpp
  storage/edge/degrees.cpp storage/edge/out_edges.cpp
  storage/encoding/temporal_codec.cpp
  storage/kv/held_edge_props.cpp
  storage/node/label_members.cpp
  temporal/text.cpp
  transaction/savepoint.cpp
  types/stack_room.cpp)
list(TRANSFORM QM_UNITY_ALONE PREPEND ${QM_SRC}/)
foreach(source ${QM_UNITY_ALONE})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source}, listed in QM_UNITY_ALONE (cmake/layers.cmake), does not exist")
  endif()
endforeach()
set_source_files_properties(${QM_UNITY_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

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
  if(QM_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QM_UNITY_BATCH})
  endif()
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
