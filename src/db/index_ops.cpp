// The handle's index operations: one storage call on the connection, an atomic statement of the open write
// transaction, then a rise of the index generation so that plans made for the old set of indexes are no longer used.
#include <string>

#include "db/database.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"

namespace quillmere::db {
namespace {

// Shared path of the index methods below. `operation` takes the connection and returns a Status;
// `name` is used only for the refusal when no write transaction is open, so each caller passes its
// own public method name.
template <class Operation>
Status run_index_operation(Database& db, std::string_view name, Operation operation) {
    // Has to come before atomic_statement, which without a write transaction would run the unit
    // bare, outside any explicit transaction.
    QM_TRY(db.require_write_tx(name));
    return db.atomic_statement([&]() -> Status {
        QM_TRY(operation(db.conn()));
        // Reached only once the storage call has succeeded, since QM_TRY returns early on an
        // error. It stays inside the unit so that a failure of the atomic step takes the raise
        // back together with the index change.
        db.index_generation().raise_for_index_change();
        return ok_status();
    });
}

}  // namespace

Status Database::create_index(std::string_view label, std::string_view property) {
    // A single-property index is a composite index over one property: label "Person" with "name"
    // makes the same storage call as create_composite_index with the list {"name"}. The array
    // gives the span something to point at, and lives until the operation has run.
    const std::string properties[] = {std::string(property)};
    return run_index_operation(*this, "create_index", [&](storage::sqlite::Connection& conn) {
        return storage::index::create_composite_index(conn, label, properties);
    });
}

Status Database::drop_index(std::string_view label, std::string_view property) {
    const std::string properties[] = {std::string(property)};
    return run_index_operation(*this, "drop_index", [&](storage::sqlite::Connection& conn) {
        // Goes through the composite drop because create_index went through the composite create.
        return storage::index::drop_composite_index(conn, label, properties);
    });
}

Status Database::create_composite_index(std::string_view label, std::span<const std::string> properties) {
    // The list is handed on in the caller's order, with no check of its length here.
    return run_index_operation(*this, "create_composite_index", [&](storage::sqlite::Connection& conn) {
        return storage::index::create_composite_index(conn, label, properties);
    });
}

Status Database::drop_composite_index(std::string_view label, std::span<const std::string> properties) {
    return run_index_operation(*this, "drop_composite_index", [&](storage::sqlite::Connection& conn) {
        return storage::index::drop_composite_index(conn, label, properties);
    });
}

Status Database::create_fulltext_index(std::string_view label, std::string_view property) {
    return run_index_operation(*this, "create_fulltext_index", [&](storage::sqlite::Connection& conn) {
        // The tokenizer kind is all that sets this storage call apart from those of the _ci and
        // _word variants.
        return storage::fts::create_fulltext_index_impl(conn, label, property, storage::fts::FtsTokenizerKind::Trigram);
    });
}

Status Database::create_fulltext_index_ci(std::string_view label, std::string_view property) {
    return run_index_operation(*this, "create_fulltext_index_ci", [&](storage::sqlite::Connection& conn) {
        return storage::fts::create_fulltext_index_impl(conn, label, property,
                                                        storage::fts::FtsTokenizerKind::TrigramCi);
    });
}

Status Database::create_fulltext_index_word(std::string_view label, std::string_view property) {
    return run_index_operation(*this, "create_fulltext_index_word", [&](storage::sqlite::Connection& conn) {
        return storage::fts::create_fulltext_index_impl(conn, label, property, storage::fts::FtsTokenizerKind::Word);
    });
}

Status Database::create_fulltext_index_word_multi(std::string_view label, std::span<const std::string> properties) {
    return run_index_operation(*this, "create_fulltext_index_word_multi", [&](storage::sqlite::Connection& conn) {
        return storage::fts::create_fulltext_index_word_multi(conn, label, properties);
    });
}

Status Database::drop_fulltext_index(std::string_view label, std::string_view property) {
    return run_index_operation(*this, "drop_fulltext_index", [&](storage::sqlite::Connection& conn) {
        // No tokenizer kind is passed: the index to drop is named by label and property alone.
        return storage::fts::drop_fulltext_index(conn, label, property);
    });
}

}  // namespace quillmere::db
