// Completion handlers that run at most once. The framework hands these to
// providers: a provider that calls one twice gets a log line, and the second
// call does nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/NSLog.h"

template <class... Args>
std::function<void(Args...)> NECallOnce(std::type_identity_t<std::function<void(Args...)>> handler, std::string what) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [handler = std::move(handler), what = std::move(what), called](Args... args) {
    if (called->exchange(true)) {
      NSLog("NETunnel: %s was called more than once; the later call is ignored", what);
      return;
    }
    handler(std::move(args)...);
  };
}
