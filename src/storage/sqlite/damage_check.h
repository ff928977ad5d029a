// Refusing a damaged database file at open, before anything writes to it. A full integrity check reads every
// page and would make opening a large file slow; the check here reads a bounded part instead: the schema table
// and, for every b-tree it lists, the path from the root page to the first entry, with each page read checked
// cell by cell. Damage at the start of the file (the schema or the root pages of the tables and their indexes)
// is caught; damage deeper in a large table is found by SQLite when a statement reads that page.
#pragma once

#include <string_view>

#include "storage/sqlite/connection.h"
#include "types/error.h"
#include "types/result.h"

namespace quillmere::storage::sqlite {

// True for an SQLite failure saying the file's content is malformed (SQLITE_CORRUPT and its extended codes).
bool is_damage(const types::GraphError& error);

// The error a damaged file is refused with: a Storage error with SQLITE_CORRUPT whose text says the file is
// damaged, adds what SQLite found (from `cause`) and, when `where` is not empty, the table or index it is in.
types::GraphError damaged_file_error(const types::GraphError& cause, std::string_view where);

// Reads the first entry of every table and index of the file's schema (virtual tables excepted: their storage
// is in tables of their own, which are read), with SQLite's cell size check on, which it sets back afterwards.
// A damaged page on those paths gives `damaged_file_error`; other failures come back as they are. Reads only;
// cost: one short query per b-tree. Precondition: the caller holds a read transaction on `conn`, so that every
// b-tree is read in one state of the file, the one its other checks see.
[[nodiscard]] Status check_first_pages(Connection& conn);

}  // namespace quillmere::storage::sqlite
