# Configure-time check of the system SQLite: quillmere needs 3.40.0 or later (VACUUM INTO, WITHOUT ROWID,
# FTS5 with the trigram tokenizer and its case_sensitive option) with FTS5 compiled in.
# Include after pkg_check_modules(SQLITE3 ...) has found the library.
set(QM_SQLITE_MIN_VERSION 3.40.0)
set(QM_SQLITE_MIN_NUMBER 3040000)

if(SQLITE3_VERSION AND SQLITE3_VERSION VERSION_LESS QM_SQLITE_MIN_VERSION)
  message(FATAL_ERROR "SQLite ${SQLITE3_VERSION} found; quillmere needs ${QM_SQLITE_MIN_VERSION} or later")
endif()

include(CheckCSourceCompiles)
include(CheckCSourceRuns)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES ${SQLITE3_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${SQLITE3_LINK_LIBRARIES})

# The header must agree with the library found by pkg-config.
check_c_source_compiles("
#include <sqlite3.h>
#if SQLITE_VERSION_NUMBER < ${QM_SQLITE_MIN_NUMBER}
#error sqlite3.h is too old
#endif
int main(void) { return 0; }" QM_SQLITE_HEADER_RECENT)
if(NOT QM_SQLITE_HEADER_RECENT)
  message(FATAL_ERROR "sqlite3.h is older than ${QM_SQLITE_MIN_VERSION}")
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # The library that is linked must be recent enough and have FTS5 with the trigram tokenizer.
  check_c_source_runs("
#include <sqlite3.h>
int main(void) {
  sqlite3* db = 0;
  if (sqlite3_libversion_number() < ${QM_SQLITE_MIN_NUMBER}) return 1;
  if (sqlite3_open(\":memory:\", &db) != SQLITE_OK) return 2;
  int rc = sqlite3_exec(db, \"CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram case_sensitive 1')\", 0, 0, 0);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 3;
}" QM_SQLITE_USABLE)
  if(NOT QM_SQLITE_USABLE)
    message(FATAL_ERROR "the SQLite library is older than ${QM_SQLITE_MIN_VERSION} or lacks FTS5 with the trigram tokenizer")
  endif()
endif()
cmake_pop_check_state()
message(STATUS "SQLite ${SQLITE3_VERSION} (quillmere needs ${QM_SQLITE_MIN_VERSION} or later, with FTS5)")
