// The two transaction classes and their methods. Every method holds the interpreter lock throughout, and
// converts its arguments before it tests whether the transaction has finished. A commit or a rollback finishes
// the object and gives the handle back to the Database that lent it; so does the release of an open one, on
// whichever thread drops it, which rolls back.
#include "transaction_classes.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "batch.h"
#include "call_guard.h"
#include "convert.h"
#include "database.h"
#include "errors.h"
#include "make_class.h"
#include "messages.h"
#include "py_ref.h"

namespace quillmere::binding {
namespace {

// Behind one pointer: built before the host object, so that nothing can fail once it exists.
struct TransactionFields {
    std::optional<db::Database> handle;  // empty once given back
    PyRef owner;                         // the Database object that lent the handle
    bool finished = false;               // true exactly when the handle has been given back
};

struct TransactionObject {
    PyObject_HEAD
    ObjectState state;
    TransactionFields* fields;
};

TransactionObject* as_transaction(PyObject* self) { return reinterpret_cast<TransactionObject*>(self); }

const char* internal_name(TxKind kind) {
    return kind == TxKind::Read ? "_quillmere.ReadTransaction" : "_quillmere.WriteTransaction";
}

const char* bare_name(TxKind kind) { return kind == TxKind::Read ? "ReadTransaction" : "WriteTransaction"; }

PyObject* type_of(TxKind kind) { return kind == TxKind::Read ? read_transaction_type() : write_transaction_type(); }

// Step 2 of every method: a method taken from the class and called on a foreign object is refused.
bool is_receiver(PyObject* self, TxKind kind) {
    PyObject* type = type_of(kind);
    if (type == nullptr) return false;
    if (PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) return true;
    raise_text(PyExc_TypeError, messages::not_an_instance(type_name_of(self), bare_name(kind)));
    return false;
}

// Steps 1 to 4 of a method with parameters (binding, receiver, thread, use), then `work(fields, bound)`.
template <std::size_t N, class Work>
PyObject* call_method(TxKind kind, const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Use use, Work&& work) {
    return guard_entry([&]() -> PyObject* {
        std::array<PyObject*, N> bound{};
        if (!bind_fastcall(sig, args, nargs, kwnames, bound.data())) return nullptr;
        if (!is_receiver(self, kind)) return nullptr;
        CallGuard guard(as_transaction(self)->state, internal_name(kind), use);
        if (!guard.ok()) return nullptr;
        return work(*as_transaction(self)->fields, bound);
    });
}

// The same for a method without parameters.
template <class Work>
PyObject* call_noargs(TxKind kind, PyObject* self, Use use, Work&& work) {
    return guard_entry([&]() -> PyObject* {
        if (!is_receiver(self, kind)) return nullptr;
        CallGuard guard(as_transaction(self)->state, internal_name(kind), use);
        if (!guard.ok()) return nullptr;
        return work(*as_transaction(self)->fields);
    });
}

PyObject* raise_finished() { return raise_text(PyExc_RuntimeError, messages::transaction_finished()); }

// Marks the transaction finished and moves the handle back into its owner; `threads` as return_handle takes it.
PyObject* give_back(TransactionFields& fields, Threads threads) {
    fields.finished = true;
    db::Database handle = std::move(*fields.handle);
    fields.handle.reset();
    if (!return_handle(fields.owner.get(), std::move(handle), threads)) return nullptr;
    Py_RETURN_NONE;
}

// query and execute: one statement inside the open transaction, which stays open whatever the outcome.
PyObject* run_statement(TransactionFields& fields, PyObject* cypher_obj, PyObject* params_obj) {
    std::optional<std::string_view> cypher = text_view_argument(cypher_obj, "cypher");
    if (!cypher) return nullptr;
    PyObject* params_dict = nullptr;
    if (!params_argument(params_obj, "params", &params_dict)) return nullptr;
    std::optional<types::PropertyMap> params;
    if (params_dict != nullptr) {
        // Counted against the statement's memory cap as it is converted (a finished transaction has none).
        params = py_dict_to_value_map(params_dict, fields.handle ? fields.handle->limits().max_query_memory : 0);
        if (!params) return nullptr;
    }
    if (!fields.handle) return raise_finished();
    db::Database& handle = *fields.handle;
    Result<cypher::record::ResultTable> rows =
        without_gil([&] { return handle.execute_with_params(*cypher, params ? &*params : nullptr); });
    if (!rows.ok()) return to_py_err(rows.error());
    return records_to_py(rows.value());
}

// A failed COMMIT keeps the handle and the open transaction here, so the caller may commit again or roll back.
PyObject* commit(TransactionFields& fields) {
    if (!fields.handle) return raise_finished();
    Status committed = fields.handle->commit();
    if (!committed.ok()) return to_py_err(committed.error());
    return give_back(fields, Threads::Creating);
}

// A failed ROLLBACK is dropped: the object finishes and the handle goes back all the same (still recording the
// transaction only while SQLite holds it open).
PyObject* rollback(TransactionFields& fields, Threads threads) {
    if (!fields.handle) return raise_finished();
    static_cast<void>(fields.handle->rollback());
    return give_back(fields, threads);
}

constexpr Param kQueryParams[] = {{"cypher", true}, {"params", false}};
constexpr Signature kReadQuerySig{"ReadTransaction.query()", kQueryParams};
constexpr Signature kWriteQuerySig{"WriteTransaction.query()", kQueryParams};
constexpr Signature kWriteExecuteSig{"WriteTransaction.execute()", kQueryParams};

template <TxKind Kind, const Signature& Sig>
PyObject* tx_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<2>(Kind, Sig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 2>& bound) {
                              return run_statement(fields, bound[0], bound[1]);
                          });
}

template <TxKind Kind>
PyObject* tx_commit(PyObject* self, PyObject*) {
    return call_noargs(Kind, self, Use::Exclusive, [](TransactionFields& fields) { return commit(fields); });
}

PyObject* tx_rollback(PyObject* self, PyObject*) {
    return call_noargs(TxKind::Write, self, Use::Exclusive,
                       [](TransactionFields& fields) { return rollback(fields, Threads::Creating); });
}

template <TxKind Kind>
PyObject* tx_enter(PyObject* self, PyObject*) {
    return call_noargs(Kind, self, Use::Shared, [&](TransactionFields&) { return PyRef::borrow(self).release(); });
}

constexpr Param kReadExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr Signature kReadExitSig{"ReadTransaction.__exit__()", kReadExitParams};
constexpr Param kWriteExitParams[] = {{"exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr Signature kWriteExitSig{"WriteTransaction.__exit__()", kWriteExitParams};

// Leaving a read transaction's block commits it, whether or not an exception is passing.
PyObject* read_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<3>(TxKind::Read, kReadExitSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 3>&) -> PyObject* {
                              if (fields.finished) Py_RETURN_FALSE;
                              PyRef done = PyRef::steal(commit(fields));
                              if (!done) return nullptr;
                              Py_RETURN_FALSE;
                          });
}

// Leaving a write transaction's block rolls it back when an exception is passing and commits it otherwise; the
// exception is never suppressed.
PyObject* write_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<3>(TxKind::Write, kWriteExitSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 3>& bound) -> PyObject* {
                              if (fields.finished) Py_RETURN_FALSE;
                              const bool is_raising = bound[0] != nullptr && bound[0] != Py_None;
                              PyRef done =
                                  PyRef::steal(is_raising ? rollback(fields, Threads::Creating) : commit(fields));
                              if (!done) return nullptr;
                              Py_RETURN_FALSE;
                          });
}

// ---- index methods: converted arguments, the finished test, one engine operation in the open transaction ----

using OnePropertyOp = Status (db::Database::*)(std::string_view, std::string_view);
using PropertyListOp = Status (db::Database::*)(std::string_view, std::span<const std::string>);

constexpr Param kOnePropertyParams[] = {{"label", true}, {"property", true}};
constexpr Param kPropertyListParams[] = {{"label", true}, {"properties", true}};

template <const char* Function, OnePropertyOp Op>
PyObject* one_property_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{Function, kOnePropertyParams};
    return call_method<2>(TxKind::Write, kSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 2>& bound) -> PyObject* {
                              std::optional<std::string> label = text_argument(bound[0], "label");
                              if (!label) return nullptr;
                              std::optional<std::string> property = text_argument(bound[1], "property");
                              if (!property) return nullptr;
                              if (!fields.handle) return raise_finished();
                              Status done = ((*fields.handle).*Op)(*label, *property);
                              if (!done.ok()) return to_py_err(done.error());
                              Py_RETURN_NONE;
                          });
}

template <const char* Function, PropertyListOp Op>
PyObject* property_list_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{Function, kPropertyListParams};
    return call_method<2>(TxKind::Write, kSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 2>& bound) -> PyObject* {
                              std::optional<std::string> label = text_argument(bound[0], "label");
                              if (!label) return nullptr;
                              std::optional<std::vector<std::string>> properties =
                                  texts_argument(bound[1], "properties");
                              if (!properties) return nullptr;
                              if (!fields.handle) return raise_finished();
                              Status done = ((*fields.handle).*Op)(*label, *properties);
                              if (!done.ok()) return to_py_err(done.error());
                              Py_RETURN_NONE;
                          });
}

constexpr char kCreateIndex[] = "WriteTransaction.create_index()";
constexpr char kDropIndex[] = "WriteTransaction.drop_index()";
constexpr char kCreateComposite[] = "WriteTransaction.create_composite_index()";
constexpr char kDropComposite[] = "WriteTransaction.drop_composite_index()";
constexpr char kCreateFulltext[] = "WriteTransaction.create_fulltext_index()";
constexpr char kCreateFulltextCi[] = "WriteTransaction.create_fulltext_index_ci()";
constexpr char kCreateFulltextWord[] = "WriteTransaction.create_fulltext_index_word()";
constexpr char kCreateFulltextWordMulti[] = "WriteTransaction.create_fulltext_index_word_multi()";
constexpr char kDropFulltext[] = "WriteTransaction.drop_fulltext_index()";

// ---- batch creation: arguments converted and checked, the finished test, the batch in the open transaction ----

constexpr Param kNodeBatchParams[] = {{"label", true}, {"nodes", true}};
constexpr Signature kNodeBatchSig{"WriteTransaction.batch_create_nodes()", kNodeBatchParams};
constexpr Param kEdgeBatchParams[] = {{"edge_type", true}, {"edges", true}};
constexpr Signature kEdgeBatchSig{"WriteTransaction.batch_create_edges()", kEdgeBatchParams};

PyObject* batch_create_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<2>(TxKind::Write, kNodeBatchSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 2>& bound) -> PyObject* {
                              std::optional<NodeBatch> batch = node_batch_arguments(bound[0], bound[1]);
                              if (!batch) return nullptr;
                              if (!fields.handle) return raise_finished();
                              return run_node_batch(*fields.handle, *batch);
                          });
}

PyObject* batch_create_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<2>(TxKind::Write, kEdgeBatchSig, self, args, nargs, kwnames, Use::Exclusive,
                          [](TransactionFields& fields, const std::array<PyObject*, 2>& bound) -> PyObject* {
                              std::optional<EdgeBatch> batch = edge_batch_arguments(bound[0], bound[1]);
                              if (!batch) return nullptr;
                              if (!fields.handle) return raise_finished();
                              return run_edge_batch(*fields.handle, *batch);
                          });
}

// ---- lifecycle ----

// A transaction released while still open rolls back and gives the handle back, so its Database is usable again,
// on whichever thread the release runs (no call of the transaction can be running: a call holds a reference).
// A pending exception is kept; when the Database is in use by a call (a release inside that call), the handle is
// closed instead, which also rolls back, and the refusal is reported as unraisable.
void give_back_on_release(TransactionFields& fields) {
    if (fields.finished || !fields.handle) return;
    PyObject* type_saved = nullptr;
    PyObject* value_saved = nullptr;
    PyObject* traceback_saved = nullptr;
    PyErr_Fetch(&type_saved, &value_saved, &traceback_saved);
    PyRef done = PyRef::steal(guard_entry([&]() -> PyObject* { return rollback(fields, Threads::Any); }));
    if (!done) PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type_saved, value_saved, traceback_saved);
}

// Freed before it was filled in (a failed creation), it has nothing to release. Otherwise its reference to the
// Database goes with the fields; when that was the last one, the Database closes the handle here as well.
void transaction_dealloc(PyObject* self) {
    TransactionObject* obj = as_transaction(self);
    PyTypeObject* type = Py_TYPE(self);
    if (obj->fields != nullptr) {
        give_back_on_release(*obj->fields);
        delete obj->fields;
    }
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kReadMethods[] = {
    {"query", as_cfunction(tx_query<TxKind::Read, kReadQuerySig>), kFastcall,
     "query($self, cypher, params=None)\n--\n\nRuns one read-only statement inside this transaction and returns "
     "its rows as a list of dicts; the transaction stays open."},
    {"commit", as_cfunction(tx_commit<TxKind::Read>), METH_NOARGS,
     "commit($self)\n--\n\nCommits the transaction and gives the handle back to its Database."},
    {"__enter__", as_cfunction(tx_enter<TxKind::Read>), METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", as_cfunction(read_exit), kFastcall,
     "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kWriteMethods[] = {
    {"execute", as_cfunction(tx_query<TxKind::Write, kWriteExecuteSig>), kFastcall,
     "execute($self, cypher, params=None)\n--\n\nRuns one statement, which may write, inside this transaction and "
     "returns its rows as a list of dicts; the transaction stays open."},
    {"query", as_cfunction(tx_query<TxKind::Write, kWriteQuerySig>), kFastcall,
     "query($self, cypher, params=None)\n--\n\nThe same as execute: runs one statement, which may write, inside "
     "this transaction and returns its rows as a list of dicts."},
    {"create_index", as_cfunction(one_property_method<kCreateIndex, &db::Database::create_index>), kFastcall,
     "create_index($self, label, property)\n--\n\nCreates a property index on one property of a label."},
    {"drop_index", as_cfunction(one_property_method<kDropIndex, &db::Database::drop_index>), kFastcall,
     "drop_index($self, label, property)\n--\n\nDrops the property index on one property of a label."},
    {"create_composite_index",
     as_cfunction(property_list_method<kCreateComposite, &db::Database::create_composite_index>), kFastcall,
     "create_composite_index($self, label, properties)\n--\n\nCreates one index over several properties of a "
     "label, in the given order."},
    {"drop_composite_index",
     as_cfunction(property_list_method<kDropComposite, &db::Database::drop_composite_index>), kFastcall,
     "drop_composite_index($self, label, properties)\n--\n\nDrops the index over these properties of a label."},
    {"create_fulltext_index",
     as_cfunction(one_property_method<kCreateFulltext, &db::Database::create_fulltext_index>), kFastcall,
     "create_fulltext_index($self, label, property)\n--\n\nCreates a case-sensitive trigram full-text index, "
     "used by CONTAINS, STARTS WITH and ENDS WITH."},
    {"create_fulltext_index_ci",
     as_cfunction(one_property_method<kCreateFulltextCi, &db::Database::create_fulltext_index_ci>), kFastcall,
     "create_fulltext_index_ci($self, label, property)\n--\n\nCreates a case-insensitive trigram full-text "
     "index."},
    {"create_fulltext_index_word",
     as_cfunction(one_property_method<kCreateFulltextWord, &db::Database::create_fulltext_index_word>), kFastcall,
     "create_fulltext_index_word($self, label, property)\n--\n\nCreates a word-tokenized full-text index, "
     "searched by the procedure fts.search."},
    {"create_fulltext_index_word_multi",
     as_cfunction(property_list_method<kCreateFulltextWordMulti, &db::Database::create_fulltext_index_word_multi>),
     kFastcall,
     "create_fulltext_index_word_multi($self, label, properties)\n--\n\nCreates one word-tokenized full-text "
     "index over several properties; fts.search with the property '*' searches all of them."},
    {"drop_fulltext_index",
     as_cfunction(one_property_method<kDropFulltext, &db::Database::drop_fulltext_index>), kFastcall,
     "drop_fulltext_index($self, label, property)\n--\n\nDrops the full-text index on one property of a label."},
    {"batch_create_nodes", as_cfunction(batch_create_nodes), kFastcall,
     "batch_create_nodes($self, label, nodes)\n--\n\nCreates one node of the label per dict of properties, in "
     "order, and returns their ids."},
    {"batch_create_edges", as_cfunction(batch_create_edges), kFastcall,
     "batch_create_edges($self, edge_type, edges)\n--\n\nCreates one relationship of the type per tuple "
     "(source id, destination id[, property dict]); an id that names no node raises NodeNotFoundError, and then "
     "nothing of the batch is written."},
    {"commit", as_cfunction(tx_commit<TxKind::Write>), METH_NOARGS,
     "commit($self)\n--\n\nCommits the transaction and gives the handle back to its Database."},
    {"rollback", as_cfunction(tx_rollback), METH_NOARGS,
     "rollback($self)\n--\n\nRolls the transaction back and gives the handle back to its Database."},
    {"__enter__", as_cfunction(tx_enter<TxKind::Write>), METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", as_cfunction(write_exit), kFastcall,
     "__exit__($self, exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kReadSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(transaction_dealloc)},
    {Py_tp_methods, kReadMethods},
    {Py_tp_doc, const_cast<char*>("Python wrapper for a read-only transaction.")},
    {0, nullptr},
};

PyType_Slot kWriteSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(transaction_dealloc)},
    {Py_tp_methods, kWriteMethods},
    {Py_tp_doc, const_cast<char*>(
                    "Wraps a read-write transaction. It holds the database handle for as long as the transaction "
                    "lasts and gives it back to its Database on commit, rollback or leaving the context manager; "
                    "released while still open, it rolls back and gives the handle back.")},
    {0, nullptr},
};

constexpr unsigned int kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Spec kReadSpec = {"ReadTransaction", sizeof(TransactionObject), 0, kFlags, kReadSlots};
PyType_Spec kWriteSpec = {"WriteTransaction", sizeof(TransactionObject), 0, kFlags, kWriteSlots};

}  // namespace

PyObject* read_transaction_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = make_class(&kReadSpec);
    return type;
}

PyObject* write_transaction_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = make_class(&kWriteSpec);
    return type;
}

PyObject* new_transaction(TxKind kind, std::optional<db::Database>& slot, PyObject* owner) {
    PyObject* type_obj = type_of(kind);
    if (type_obj == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(type_obj);
    // Everything that may fail comes before the handle leaves its slot.
    auto fields = std::make_unique<TransactionFields>(TransactionFields{std::nullopt, PyRef::borrow(owner), false});
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef obj = PyRef::steal(alloc(type, 0));
    if (!obj) return nullptr;
    TransactionObject* tx = as_transaction(obj.get());
    tx->state = ObjectState::created_here();
    fields->handle.emplace(std::move(*slot));
    slot.reset();
    tx->fields = fields.release();
    return obj.release();
}

}  // namespace quillmere::binding
