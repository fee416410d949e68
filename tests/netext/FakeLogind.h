// A stand-in for the login manager on a private bus: it owns
// org.freedesktop.login1, answers Inhibit with the write end of a pipe whose
// read end it keeps (so it sees when the caller lets go of the inhibitor),
// and emits PrepareForSleep when told to. It serves the bus on a thread of
// its own.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

class FakeLogind {
 public:
  struct Inhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    UniqueFd readEnd;
  };

  // Connects to the bus at `address` and owns the login manager's name;
  // check `ready()`.
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool ready() const { return ready_; }

  void emitPrepareForSleep(bool start);

  // Inhibitors handed out so far, and how many of them are still held.
  std::size_t taken() const;
  std::size_t held() const;
  // What the caller asked for with the inhibitor at `index`.
  std::vector<std::string> request(std::size_t index) const;

 private:
  static int onInhibit(sd_bus_message* message, void* self, sd_bus_error* error);
  void serve();
  void post(std::function<void()> work);

  struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };

  std::unique_ptr<sd_bus, BusUnref> bus_;
  std::unique_ptr<sd_bus_slot, SlotUnref> object_;
  bool ready_ = false;
  UniqueFd wake_;  // eventfd: work queued or stop

  mutable std::mutex lock_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::vector<Inhibitor> inhibitors_;

  std::thread thread_;
};
