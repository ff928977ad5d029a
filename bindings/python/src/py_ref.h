// Small ownership helpers over the CPython limited API: an owned reference that releases itself, and the
// interpreter-lock release around engine work. Everything here must be used with the interpreter lock held,
// except what `without_gil` runs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quillmere::binding {

// One owned (strong) reference, or none. Moving hands the reference over; copying is refused because two
// owners would release it twice.
class PyRef {
  public:
    PyRef() = default;
    // Takes over a new reference, which may be null (a failed host call).
    static PyRef steal(PyObject* obj) { return PyRef(obj); }
    // Takes a reference of its own to a borrowed object.
    static PyRef borrow(PyObject* obj) {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    // Gives the reference to the caller.
    PyObject* release() { return std::exchange(obj_, nullptr); }

  private:
    explicit PyRef(PyObject* obj) : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// Runs `work` with the interpreter lock released and takes the lock back before returning or letting an
// exception through. `work` must not touch any host object.
template <class Work>
decltype(auto) without_gil(Work&& work) {
    struct Reacquire {
        PyThreadState* state;
        ~Reacquire() { PyEval_RestoreThread(state); }
    } reacquire{PyEval_SaveThread()};
    return std::forward<Work>(work)();
}

}  // namespace quillmere::binding
