#include "transaction_classes.h"

#include "call_guard.h"
#include "make_class.h"

namespace quillmere::binding {
namespace {

struct TransactionObject {
    PyObject_HEAD
    ObjectState state;
};

PyType_Slot kReadSlots[] = {
    {Py_tp_doc, const_cast<char*>("Python wrapper for a read-only transaction.")},
    {0, nullptr},
};

PyType_Slot kWriteSlots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Wraps a read-write transaction. It holds the database handle for as long as the transaction "
                    "lasts and gives it back to its Database on commit, rollback or leaving the context manager.")},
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

}  // namespace quillmere::binding
