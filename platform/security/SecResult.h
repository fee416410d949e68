// A value, or the status and the reason that kept it from being made; the
// stages of signing and checking hand their results on in this form.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "security/SecBase.h"

struct SecFailure {
  OSStatus status;
  std::string reason;  // "certificate 1: certificate has expired"
};

template <class T>
class [[nodiscard]] SecResult {
 public:
  SecResult(T value) : state_(std::move(value)) {}           // NOLINT: implicit, like a return value
  SecResult(SecFailure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const T& value() const& { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const SecFailure& failure() const { return std::get<SecFailure>(state_); }

 private:
  std::variant<T, SecFailure> state_;
};
