// Completion handlers that complete exactly once. The framework hands these
// to providers: a provider that calls one twice gets a log line and the
// second call does nothing; one that lets go of a handler without calling it
// (drops every copy) has it completed for it by `onDropped`, so that nobody
// waits for an answer that cannot come.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/NSLog.h"

template <class... Args>
std::function<void(Args...)> NECallOnce(
    std::type_identity_t<std::function<void(Args...)>> handler, std::string what,
    std::type_identity_t<std::function<void(const std::function<void(Args...)>&)>> onDropped = nullptr) {
  struct State {
    std::function<void(Args...)> handler;
    std::string what;
    std::function<void(const std::function<void(Args...)>&)> onDropped;
    std::atomic<bool> called = false;

    ~State() {
      if (called || !onDropped) return;
      NSLog("NETunnel: %s was let go of without being called; the framework completes it", what);
      onDropped(handler);
    }
  };
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->what = std::move(what);
  state->onDropped = std::move(onDropped);
  return [state](Args... args) {
    if (state->called.exchange(true)) {
      NSLog("NETunnel: %s was called more than once; the later call is ignored", state->what);
      return;
    }
    state->handler(std::move(args)...);
  };
}
