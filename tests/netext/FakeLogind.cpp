/*
 * Serves the login manager's D-Bus object on a bus at a given address: an Inhibit method that
 * records each request and returns the write end of a new pipe, and a PrepareForSleep signal that
 * tests can emit. The constructor connects and claims the name, then starts a thread running
 * serve(), which alone drives the bus. Other threads hand it work through post(), guarded by lock_
 * and woken through the wake_ eventfd. taken(), held() and request() read the recorded inhibitors
 * under the same lock, and held() counts those whose pipe still has an open write end.
 */
#include "FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// A pipe's read end reports POLLHUP once every write end is closed, so a zero-timeout poll tells
// whether the client still holds its inhibitor.
bool released(const UniqueFd& readEnd) {
  pollfd check{readEnd.get(), POLLIN, 0};
  return poll(&check, 1, 0) == 1 && (check.revents & POLLHUP) != 0;
}

}  // namespace

FakeLogind::FakeLogind(const std::string& address) : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  bus_.reset(bus);
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };
  int r = sd_bus_set_address(bus_.get(), address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus_.get(), 1);
  // File descriptor passing must be negotiated, or Inhibit's h reply could not be sent.
  if (r >= 0) r = sd_bus_negotiate_fds(bus_.get(), 1);
  if (r >= 0) r = sd_bus_start(bus_.get());
  sd_bus_slot* object = nullptr;
  if (r >= 0) r = sd_bus_add_object_vtable(bus_.get(), &object, kPath, kManager, vtable, this);
  if (r >= 0) object_.reset(object);
  if (r >= 0) r = sd_bus_request_name(bus_.get(), "org.freedesktop.login1", 0);
  if (r < 0) {
    ADD_FAILURE() << "the stand-in login manager cannot serve: " << strerror(-r);
    return;
  }
  ready_ = true;
  thread_ = std::thread([this] { serve(); });
}

FakeLogind::~FakeLogind() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(lock_);
      // Set under the lock and followed by a wake-up, so serve() sees it at its next check instead
      // of sleeping on in poll.
      stopping_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  object_.reset();
}

int FakeLogind::onInhibit(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& logind = *static_cast<FakeLogind*>(self);
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  UniqueFd writeEnd(ends[1]);
  {
    std::lock_guard lock(logind.lock_);
    logind.inhibitors_.push_back(Inhibitor{what, who, why, mode, UniqueFd(ends[0])});
  }
  // The reply carries a copy; ours closes here.
  return sd_bus_reply_method_return(message, "h", writeEnd.get());
}

void FakeLogind::emitPrepareForSleep(bool start) {
  // The signal is queued instead of sent here, so only the serve thread ever touches the bus.
  post([this, start] {
    int r = sd_bus_emit_signal(bus_.get(), kPath, kManager, "PrepareForSleep", "b", static_cast<int>(start));
    EXPECT_GE(r, 0) << "PrepareForSleep not sent: " << strerror(-r);
  });
}

void FakeLogind::post(std::function<void()> work) {
  {
    std::lock_guard lock(lock_);
    work_.push_back(std::move(work));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
}

std::size_t FakeLogind::taken() const {
  std::lock_guard lock(lock_);
  return inhibitors_.size();
}

std::size_t FakeLogind::held() const {
  std::lock_guard lock(lock_);
  std::size_t count = 0;
  for (const auto& inhibitor : inhibitors_) count += released(inhibitor.readEnd) ? 0 : 1;
  return count;
}

std::vector<std::string> FakeLogind::request(std::size_t index) const {
  std::lock_guard lock(lock_);
  if (index >= inhibitors_.size()) return {};
  const Inhibitor& inhibitor = inhibitors_[index];
  return {inhibitor.what, inhibitor.who, inhibitor.why, inhibitor.mode};
}

void FakeLogind::serve() {
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(lock_);
      if (stopping_) return;
      // Work is swapped out under the lock and run without it, so a task that calls post() does
      // not deadlock.
      work.swap(work_);
    }
    for (auto& item : work) item();
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    uint64_t deadline = UINT64_MAX;
    sd_bus_get_timeout(bus_.get(), &deadline);
    int timeout = -1;
    if (deadline != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
      // Converts microseconds to milliseconds, rounding up: a deadline 1500 µs away gives (1500 +
      // 999) / 1000 = 2 ms, so poll never wakes before it; a deadline already passed gives 0.
      timeout = deadline <= nowUsec ? 0 : static_cast<int>((deadline - nowUsec + 999) / 1000);
    }
    const int events = sd_bus_get_events(bus_.get());
    if (events < 0) return;  // the connection ended
    pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(events), 0}, {wake_.get(), POLLIN, 0}};
    poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Reading resets the eventfd counter, so the next poll blocks again until another wake-up.
      [[maybe_unused]] ssize_t drained = read(wake_.get(), &count, sizeof count);
    }
  }
}
