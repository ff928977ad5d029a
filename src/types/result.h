// Result<T>: the value of a fallible engine operation, or the GraphError that stopped it.
// Propagate with QM_TRY(expr) and QM_ASSIGN_OR_RETURN(lhs, expr); nothing else.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "types/error.h"
#include "types/internal_error.h"

namespace quillmere {

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, types::GraphError>, "a Result never holds an error as its value");

  public:
    using value_type = T;

    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(types::GraphError error) : data_(std::in_place_index<1>, std::move(error)) {}
    // Converts from anything T can be built from (a string literal for Result<std::string>, a derived pointer, ...).
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, types::GraphError> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Preconditions: ok() for value(), !ok() for error(); a breach is a programming error.
    T& value() & { check_ok(); return *std::get_if<0>(&data_); }
    const T& value() const& { check_ok(); return *std::get_if<0>(&data_); }
    T&& value() && { check_ok(); return std::move(*std::get_if<0>(&data_)); }
    const types::GraphError& error() const& { check_error(); return *std::get_if<1>(&data_); }
    types::GraphError&& error() && { check_error(); return std::move(*std::get_if<1>(&data_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    void check_ok() const {
        if (!ok()) throw InternalError("Result::value() called on an error: " + std::get_if<1>(&data_)->message());
    }
    void check_error() const {
        if (ok()) throw InternalError("Result::error() called on a value");
    }

    std::variant<T, types::GraphError> data_;
};

// The result of an operation that yields nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(types::GraphError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (!ok()) throw InternalError("Result::value() called on an error: " + error_->message());
    }
    const types::GraphError& error() const& { check_error(); return *error_; }
    types::GraphError&& error() && { check_error(); return std::move(*error_); }

  private:
    void check_error() const {
        if (ok()) throw InternalError("Result::error() called on a value");
    }

    std::optional<types::GraphError> error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace quillmere

#define QM_CONCAT_INNER_(a, b) a##b
#define QM_CONCAT_(a, b) QM_CONCAT_INNER_(a, b)

// Evaluates a Result-returning expression and returns its error from the enclosing function.
#define QM_TRY(expr)                                                    \
    do {                                                                \
        auto&& qm_try_result_ = (expr);                                 \
        if (!qm_try_result_.ok()) return std::move(qm_try_result_).error(); \
    } while (0)

// Evaluates a Result-returning expression; on success moves its value into `lhs`
// (a declaration or an assignable expression), on failure returns the error.
#define QM_ASSIGN_OR_RETURN(lhs, expr) QM_ASSIGN_OR_RETURN_IMPL_(QM_CONCAT_(qm_result_, __LINE__), lhs, expr)
#define QM_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
    lhs = std::move(tmp).value()
