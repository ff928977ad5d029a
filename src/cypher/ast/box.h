// Box<T>: the one owned child of a syntax-tree node, held through its own allocation. It is move-only (the
// tree's only deep copy is `clone()`), never empty when built, and allows T to be incomplete where the box is
// declared, so expressions, patterns and statements can hold one another.
#pragma once

#include <memory>
#include <utility>

#include "types/internal_error.h"

namespace quillmere::cypher::ast {

template <class T>
class Box {
  public:
    // Implicit, so a builder can write BinaryOp{std::move(lhs), BinOp::Add, std::move(rhs)}.
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}

    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    // A moved-from box is valueless: it may only be destroyed or assigned to.
    Box(Box&&) noexcept = default;
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *checked(); }
    const T& operator*() const { return *checked(); }
    T* operator->() { return checked(); }
    const T* operator->() const { return checked(); }

    bool is_valueless() const { return ptr_ == nullptr; }

  private:
    T* checked() const {
        if (ptr_ == nullptr) throw InternalError("use of a moved-from syntax-tree box");
        return ptr_.get();
    }

    std::unique_ptr<T> ptr_;
};

}  // namespace quillmere::cypher::ast
