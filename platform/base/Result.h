// A value or the system call failure that kept it from being made.
#pragma once

#include <utility>
#include <variant>

#include "base/ErrnoError.h"

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}          // NOLINT: implicit, like a return value
  Result(ErrnoError error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const T& value() const& { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }

  const ErrnoError& error() const { return std::get<ErrnoError>(state_); }

 private:
  std::variant<T, ErrnoError> state_;
};

// For an operation that makes nothing: success, or the failure.
struct Ok {};
using Status = Result<Ok>;
