#include "database.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "args.h"
#include "call_guard.h"
#include "convert.h"
#include "db/database.h"
#include "errors.h"
#include "interrupt.h"
#include "make_class.h"
#include "messages.h"
#include "paths.h"
#include "py_ref.h"
#include "thread_locals.h"
#include "transaction_classes.h"
#include "types/utf8.h"

namespace quillmere::binding {
namespace {

constexpr const char* kClassName = "_quillmere.Database";

// The C++ fields sit behind one pointer: they are built before the host object, so that nothing can fail once
// it exists.
struct DatabaseFields {
    std::string path;  // display form, or ":memory:"
    std::optional<db::Database> handle;
    ColumnKeys column_keys;  // of the handle's last result
};

struct DatabaseObject {
    PyObject_HEAD
    ObjectState state;
    DatabaseFields* fields;
};

DatabaseObject* as_database(PyObject* self) { return reinterpret_cast<DatabaseObject*>(self); }

// Step 2 of every method: a method taken from the class and called on a foreign object is refused.
bool is_receiver(PyObject* self) {
    PyObject* type = database_type();
    if (type == nullptr) return false;
    if (PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) return true;
    raise_text(PyExc_TypeError, messages::not_an_instance(type_name_of(self), "Database"));
    return false;
}

PyObject* new_database_object(PyTypeObject* type, std::string path, db::Database handle) {
    // Signals reach the handle's statements (and those of the transactions it lends itself to).
    handle.set_interrupt_check(&signal_check());
    // The fields first, so that nothing can fail once the object exists.
    auto fields = std::make_unique<DatabaseFields>(DatabaseFields{std::move(path), std::move(handle), ColumnKeys()});
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef obj = PyRef::steal(alloc(type, 0));
    if (!obj) return nullptr;
    DatabaseObject* db = as_database(obj.get());
    db->state = ObjectState::created_here();
    db->fields = fields.release();
    return obj.release();
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The name under which SQLite, and the host's sqlite3 module, open a private in-memory database.
constexpr std::string_view kMemoryName = ":memory:";

// ValueError "invalid path '{path}': {reason}", the path shown as UTF-8 (bytes that are not shown as U+FFFD).
PyObject* raise_invalid_path(const std::string& path, std::string_view reason) {
    return raise_text(PyExc_ValueError, messages::invalid_path(types::to_utf8_lossy(path), reason));
}

constexpr Param kNewParams[] = {
    {"path", true}, {"busy_timeout_ms", false}, {"max_result_rows", false}, {"max_query_memory_mb", false}};
constexpr Signature kNewSig{"Database.__new__()", kNewParams};

PyObject* database_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard_entry([&]() -> PyObject* {
        std::array<PyObject*, 4> bound{};
        if (!bind_tuple(kNewSig, args, kwargs, bound.data())) return nullptr;
        std::optional<std::string> path = path_argument(bound[0], "path");
        if (!path) return nullptr;
        std::uint32_t timeout = 5000;
        if (bound[1] != nullptr) {
            std::optional<std::uint32_t> given = timeout_argument(bound[1], "busy_timeout_ms");
            if (!given) return nullptr;
            timeout = *given;
        }
        Config config;
        if (bound[2] != nullptr) {
            std::optional<std::uint64_t> cap = row_cap_argument(bound[2], "max_result_rows");
            if (!cap) return nullptr;
            config.max_result_rows = *cap;
        }
        if (bound[3] != nullptr) {
            std::optional<std::uint64_t> cap = row_cap_argument(bound[3], "max_query_memory_mb");
            if (!cap) return nullptr;
            config.max_query_memory_mb = *cap;
        }
        config.busy_timeout_ms = timeout;
        if (*path == kMemoryName) {
            Result<db::Database> opened = db::Database::open_memory(config);
            if (!opened.ok()) return to_py_err(opened.error());
            return new_database_object(type, std::string(kMemoryName), std::move(opened).value());
        }
        if (has_nul(*path)) return raise_invalid_path(*path, messages::embedded_null_byte());
        std::variant<std::string, PathFailure> resolved = resolve_db_path(*path);
        if (const PathFailure* failure = std::get_if<PathFailure>(&resolved)) {
            if (failure->no_filename) {
                return raise_text(PyExc_ValueError, messages::no_filename(types::to_utf8_lossy(*path)));
            }
            return raise_invalid_path(*path, failure->os_text);
        }
        const std::string& canonical = std::get<std::string>(resolved);
        // SQLite may wait up to the busy timeout on a locked file: other host threads run meanwhile.
        Result<db::Database> opened = without_gil([&] { return db::Database::open_with_config(canonical, config); });
        if (!opened.ok()) return to_py_err(opened.error());
        return new_database_object(type, types::to_utf8_lossy(canonical), std::move(opened).value());
    });
}

// Any thread may drop the last reference. The handle is then closed here, rolling back a transaction it still
// records: no call of the object is running (a call holds a reference), and SQLite lets another thread close a
// connection opened without its mutex as long as no thread uses it at the same time.
void database_dealloc(PyObject* self) {
    DatabaseObject* obj = as_database(self);
    PyTypeObject* type = Py_TYPE(self);
    prepare_thread_locals();  // this thread may never have called the module
    delete obj->fields;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

PyObject* database_repr(PyObject* self) {
    return guard_entry([&]() -> PyObject* {
        CallGuard guard(as_database(self)->state, kClassName, Use::Shared);
        if (!guard.ok()) return nullptr;
        const DatabaseFields& fields = *as_database(self)->fields;
        const std::string text = fields.handle ? "Database('" + fields.path + "')" : "Database(<closed>)";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* database_open_memory(PyObject*, PyObject*) {
    return guard_entry([&]() -> PyObject* {
        PyObject* type = database_type();
        if (type == nullptr) return nullptr;
        Result<db::Database> opened = db::Database::open_memory();
        if (!opened.ok()) return to_py_err(opened.error());
        return new_database_object(reinterpret_cast<PyTypeObject*>(type), ":memory:", std::move(opened).value());
    });
}

enum class QueryKind { Read, Write };

// Runs one statement in the one-shot transaction `opened`, committed only when the statement succeeded; a
// failure drops the guard, which rolls the transaction back.
template <class Guard>
Result<cypher::record::ResultTable> run_and_commit(Result<Guard> opened, std::string_view cypher,
                                                   const types::PropertyMap* params) {
    if (!opened.ok()) return std::move(opened).error();
    Guard& guard = opened.value();
    QM_ASSIGN_OR_RETURN(cypher::record::ResultTable rows, guard->query_with_params(cypher, params));
    QM_TRY(std::move(guard).commit());
    return rows;
}

Result<cypher::record::ResultTable> run_one_shot(db::Database& handle, QueryKind kind, std::string_view cypher,
                                                 const types::PropertyMap* params) {
    if (kind == QueryKind::Read) return handle.query_read_once(cypher, params);
    return run_and_commit(handle.write_tx(), cypher, params);
}

constexpr Param kQueryParams[] = {{"cypher", true}, {"params", false}};
constexpr Signature kQuerySig{"Database.query()", kQueryParams};
constexpr Signature kExecuteSig{"Database.execute()", kQueryParams};

PyObject* run_query(PyObject* self, QueryKind kind, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_entry([&]() -> PyObject* {
        std::array<PyObject*, 2> bound{};
        if (!bind_fastcall(kind == QueryKind::Read ? kQuerySig : kExecuteSig, args, nargs, kwnames, bound.data())) {
            return nullptr;
        }
        if (!is_receiver(self)) return nullptr;
        CallGuard guard(as_database(self)->state, kClassName, Use::Exclusive);
        if (!guard.ok()) return nullptr;
        std::optional<std::string_view> cypher = text_view_argument(bound[0], "cypher");
        if (!cypher) return nullptr;
        PyObject* params_dict = nullptr;
        if (!params_argument(bound[1], "params", &params_dict)) return nullptr;
        DatabaseFields& fields = *as_database(self)->fields;
        if (!fields.handle) return raise_text(PyExc_RuntimeError, messages::database_closed());
        db::Database& handle = *fields.handle;
        std::optional<types::PropertyMap> params;
        if (params_dict != nullptr) {
            // Counted against the statement's memory cap as it is converted: a map past it is never copied whole.
            params = py_dict_to_value_map(params_dict, handle.limits().max_query_memory);
            if (!params) return nullptr;
        }
        Result<cypher::record::ResultTable> rows = without_gil(
            [&] { return run_one_shot(handle, kind, *cypher, params ? &*params : nullptr); });
        if (!rows.ok()) return to_py_err(rows.error());
        return records_to_py(rows.value(), &fields.column_keys);
    });
}

PyObject* database_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_query(self, QueryKind::Read, args, nargs, kwnames);
}

PyObject* database_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_query(self, QueryKind::Write, args, nargs, kwnames);
}

constexpr Param kSnapshotParams[] = {{"path", true}};
constexpr Signature kSnapshotSig{"Database.snapshot_to()", kSnapshotParams};

PyObject* database_snapshot_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_entry([&]() -> PyObject* {
        std::array<PyObject*, 1> bound{};
        if (!bind_fastcall(kSnapshotSig, args, nargs, kwnames, bound.data())) return nullptr;
        if (!is_receiver(self)) return nullptr;
        CallGuard guard(as_database(self)->state, kClassName, Use::Exclusive);
        if (!guard.ok()) return nullptr;
        std::optional<std::string> path = path_argument(bound[0], "path");
        if (!path) return nullptr;
        DatabaseFields& fields = *as_database(self)->fields;
        if (!fields.handle) return raise_text(PyExc_RuntimeError, messages::database_closed());
        if (has_nul(*path)) return raise_invalid_path(*path, messages::embedded_null_byte());
        db::Database& handle = *fields.handle;
        Status written = without_gil([&] { return handle.snapshot_to(*path); });
        if (!written.ok()) return to_py_err(written.error());
        Py_RETURN_NONE;
    });
}

// close and __exit__: the handle leaves its slot and closes; an empty slot is left as it is.
PyObject* close_database(PyObject* self) {
    if (!is_receiver(self)) return nullptr;
    CallGuard guard(as_database(self)->state, kClassName, Use::Exclusive);
    if (!guard.ok()) return nullptr;
    as_database(self)->fields->handle.reset();
    Py_RETURN_NONE;
}

PyObject* database_close(PyObject* self, PyObject*) {
    return guard_entry([&]() -> PyObject* { return close_database(self); });
}

PyObject* database_enter(PyObject* self, PyObject*) {
    return guard_entry([&]() -> PyObject* {
        if (!is_receiver(self)) return nullptr;
        CallGuard guard(as_database(self)->state, kClassName, Use::Shared);
        if (!guard.ok()) return nullptr;
        return PyRef::borrow(self).release();
    });
}

constexpr Param kExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr Signature kExitSig{"Database.__exit__()", kExitParams};

PyObject* database_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_entry([&]() -> PyObject* {
        std::array<PyObject*, 4> bound{};
        if (!bind_fastcall(kExitSig, args, nargs, kwnames, bound.data())) return nullptr;
        PyRef closed = PyRef::steal(close_database(self));
        if (!closed) return nullptr;
        Py_RETURN_FALSE;
    });
}

// begin_read and begin_write: the handle leaves the slot for the new transaction object. A failed BEGIN (the
// busy timeout passed, say) or a failure to create the object leaves it in the slot with no transaction open,
// so the object stays open and usable.
PyObject* begin_transaction(PyObject* self, TxKind kind) {
    if (!is_receiver(self)) return nullptr;
    // A conflict here would let the handle be lent while another call of this object is using it.
    CallGuard guard(as_database(self)->state, kClassName, Use::Exclusive, Conflict::InternalFault);
    if (!guard.ok()) return nullptr;
    DatabaseFields& fields = *as_database(self)->fields;
    if (!fields.handle) return raise_text(PyExc_RuntimeError, messages::database_closed_or_in_transaction());
    db::Database& handle = *fields.handle;
    // "BEGIN IMMEDIATE" waits up to the busy timeout for another connection's write lock, and that connection
    // may belong to another host thread of this process, which needs the interpreter lock to reach its COMMIT.
    // The object is taken exclusively and bound to this thread, so nothing reaches the handle meanwhile.
    Status begun = without_gil([&] { return kind == TxKind::Read ? handle.begin_read() : handle.begin_write(); });
    if (!begun.ok()) return to_py_err(begun.error());
    PyObject* tx = guard_entry([&] { return new_transaction(kind, fields.handle, self); });
    if (tx == nullptr) {
        // The handle never left: end its transaction, keeping the creation's exception.
        PyObject* type_saved = nullptr;
        PyObject* value_saved = nullptr;
        PyObject* traceback_saved = nullptr;
        PyErr_Fetch(&type_saved, &value_saved, &traceback_saved);
        static_cast<void>(handle.rollback());
        PyErr_Restore(type_saved, value_saved, traceback_saved);
    }
    return tx;
}

PyObject* database_begin_read(PyObject* self, PyObject*) {
    return guard_entry([&]() -> PyObject* { return begin_transaction(self, TxKind::Read); });
}

PyObject* database_begin_write(PyObject* self, PyObject*) {
    return guard_entry([&]() -> PyObject* { return begin_transaction(self, TxKind::Write); });
}

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef kMethods[] = {
    {"open_memory", as_cfunction(database_open_memory), METH_NOARGS | METH_STATIC,
     "open_memory()\n--\n\nOpens a new, private, empty in-memory database."},
    {"query", as_cfunction(database_query), METH_FASTCALL | METH_KEYWORDS,
     "query($self, cypher, params=None)\n--\n\nRuns one read-only statement in a transaction of its own and "
     "returns its rows as a list of dicts."},
    {"execute", as_cfunction(database_execute), METH_FASTCALL | METH_KEYWORDS,
     "execute($self, cypher, params=None)\n--\n\nRuns one statement that may write in a transaction of its own, "
     "commits it and returns its rows as a list of dicts."},
    {"begin_write", as_cfunction(database_begin_write), METH_NOARGS,
     "begin_write($self)\n--\n\nBegins an explicit read-write transaction (BEGIN IMMEDIATE) and returns the "
     "WriteTransaction holding this database's handle; the database reads as closed until it ends."},
    {"begin_read", as_cfunction(database_begin_read), METH_NOARGS,
     "begin_read($self)\n--\n\nBegins an explicit read-only transaction (BEGIN DEFERRED) and returns the "
     "ReadTransaction holding this database's handle; the database reads as closed until it ends."},
    {"snapshot_to", as_cfunction(database_snapshot_to), METH_FASTCALL | METH_KEYWORDS,
     "snapshot_to($self, path)\n--\n\nWrites a compacted copy of the database to a new file at path."},
    {"close", as_cfunction(database_close), METH_NOARGS,
     "close($self)\n--\n\nCloses the database; later queries raise RuntimeError."},
    {"__enter__", as_cfunction(database_enter), METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", as_cfunction(database_exit), METH_FASTCALL | METH_KEYWORDS,
     "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(database_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(database_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(database_repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>(
                    "Database(path, busy_timeout_ms=5000, max_result_rows=100000, max_query_memory_mb=1024)\n--\n\n"
                    "Wraps one database handle. path is a str, bytes or os.PathLike naming the file; \":memory:\" "
                    "opens a private in-memory database instead, as open_memory() does. The object may be used only "
                    "from the thread that created it. "
                    "busy_timeout_ms is how long SQLite waits on a locked file; max_result_rows is the most rows one "
                    "statement may return (0: no cap), in this database's own queries and in its transactions; a "
                    "statement that would return more fails with \"result set exceeded maximum of N rows\". Rows a "
                    "statement only passes between its steps, such as those it counts, sorts, updates or deletes, are "
                    "not counted. max_query_memory_mb is the most memory, in MiB, that what one statement holds while "
                    "it runs (the rows it sorts, its groups, collected lists, distinct values and the list it "
                    "unwinds), together with each string, list or map it builds, its parameters and the rows it writes, "
                    "may take (0: no cap); a statement that would hold or build more fails with \"query memory (N bytes) exceeds maximum of M "
                    "bytes\" and is undone.")},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "Database",
    sizeof(DatabaseObject),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

}  // namespace

bool return_handle(PyObject* owner, db::Database handle, Threads threads) {
    DatabaseObject* obj = as_database(owner);
    CallGuard guard(obj->state, kClassName, Use::Exclusive, Conflict::InternalFault, threads);
    if (!guard.ok()) return false;
    obj->fields->handle.reset();
    obj->fields->handle.emplace(std::move(handle));
    return true;
}

PyObject* database_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = make_class(&kSpec);
    return type;
}

}  // namespace quillmere::binding
