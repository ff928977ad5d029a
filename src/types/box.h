// Box<T>: one owned heap value with value semantics (copying copies the pointee). It lets a variant hold a
// large or recursive payload through one pointer. A moved-from box is empty and may only be destroyed or
// assigned to.
#pragma once

#include <memory>
#include <utility>

namespace quillmere::types {

template <class T>
class Box {
  public:
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

  private:
    std::unique_ptr<T> ptr_;
};

}  // namespace quillmere::types
