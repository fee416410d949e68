// A value, or what kept it from being made: by default the system call
// failure (ErrnoError); a layer with failures of its own names their type.
#pragma once

#include <utility>
#include <variant>

#include "base/ErrnoError.h"

template <class T, class Error = ErrnoError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}     // NOLINT: implicit, like a return value
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const T& value() const& { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For an operation that makes nothing: success, or the failure.
struct Ok {};
using Status = Result<Ok>;
