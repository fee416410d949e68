#include "netext/NESystemSleepMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/UniqueFd.h"
#include "dispatch/DispatchLoop.h"
#include "foundation/NSLog.h"

namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kInhibitReason = "Tunnel providers prepare for sleep";

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

std::string errorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// sd-bus asks for poll(2) events; the loop waits with epoll's.
uint32_t epollEvents(int pollEvents) {
  return ((pollEvents & POLLIN) != 0 ? EPOLLIN : 0u) | ((pollEvents & POLLOUT) != 0 ? EPOLLOUT : 0u);
}

// sd-bus's deadlines are read on CLOCK_MONOTONIC, as the loop's clock is.
DispatchLoop::Clock::time_point loopTime(uint64_t monotonicMicroseconds) {
  return DispatchLoop::Clock::time_point(std::chrono::microseconds(monotonicMicroseconds));
}

}  // namespace

class NESystemSleepMonitor::State : public std::enable_shared_from_this<State> {
 public:
  State(DispatchLoop& loop, Handlers handlers, std::chrono::milliseconds sleepBound)
      : loop_(loop), handlers_(std::move(handlers)), sleepBound_(sleepBound) {}

  Status open();
  void close();

 private:
  void serveBus();
  DispatchLoop::Work busTurn();
  void waitForBus();
  void cancelTimer(std::optional<uint64_t>& timer);
  void giveUp(const std::string& reason);
  void closeBus();
  void fail(std::string reason);
  void requestInhibitor();
  void sleepStarts();
  void sleepEnds();
  void sleepCompleted(uint64_t round);
  void sleepBoundPassed();
  void callHandler(std::function<void(const Handlers&)> call);

  static int onPrepareForSleep(sd_bus_message* message, void* state, sd_bus_error* error);
  static int onInhibitReply(sd_bus_message* message, void* state, sd_bus_error* error);

  DispatchLoop& loop_;
  const Handlers handlers_;
  const std::chrono::milliseconds sleepBound_;

  // The loop's callbacks meet the destruction and the sleep completion
  // here, which may both come from other threads.
  std::mutex lock_;
  bool closed_ = false;
  bool gaveUp_ = false;
  std::optional<std::string> failure_;  // set inside sd-bus callbacks, acted on after them
  Bus bus_;
  // sd-bus closes its own socket when the connection ends; the loop watches
  // a copy of ours, so that ending the watch never names a reused number.
  UniqueFd busFd_;
  std::optional<uint64_t> busWatch_;
  uint32_t busEvents_ = 0;                // what the loop waits for on the bus
  std::optional<uint64_t> busTimeout_;    // the loop's delayed turn for sd-bus's next timeout
  std::optional<uint64_t> sleepBoundTimer_;
  Slot prepareForSleepMatch_;
  Slot inhibitCall_;
  bool inhibitPending_ = false;
  UniqueFd inhibitor_;
  bool asleep_ = false;
  uint64_t sleepRound_ = 0;  // tells a late completion of an earlier sleep apart
};

Status NESystemSleepMonitor::State::open() {
  std::lock_guard lock(lock_);
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    giveUp("cannot connect to the system bus: " + errorText(r));
    return Ok{};
  }
  bus_.reset(bus);
  sd_bus_slot* match = nullptr;
  r = sd_bus_match_signal_async(bus_.get(), &match, kLoginService, kLoginPath, kLoginManager, "PrepareForSleep",
                                onPrepareForSleep, nullptr, this);
  if (r < 0) {
    giveUp("cannot listen for PrepareForSleep: " + errorText(r));
    return Ok{};
  }
  prepareForSleepMatch_.reset(match);
  requestInhibitor();

  busFd_.reset(fcntl(sd_bus_get_fd(bus_.get()), F_DUPFD_CLOEXEC, 3));
  if (!busFd_) return ErrnoError::fromErrno("copy the system bus descriptor");
  busEvents_ = EPOLLIN;
  auto watch = loop_.watch(busFd_.get(), busEvents_, [turn = busTurn()](uint32_t) { turn(); });
  if (!watch) return watch.error();
  busWatch_ = watch.value();
  // The first turn: the connection's handshake and the calls above; it
  // also sets what the loop waits for from then on.
  loop_.async(busTurn());
  return Ok{};
}

void NESystemSleepMonitor::State::close() {
  std::lock_guard lock(lock_);
  closed_ = true;
  closeBus();
}

void NESystemSleepMonitor::State::serveBus() {
  std::lock_guard lock(lock_);
  if (!bus_) return;
  int r = 0;
  while (!failure_ && (r = sd_bus_process(bus_.get(), nullptr)) > 0) {
  }
  if (r < 0 && !failure_) failure_ = "the system bus connection ended: " + errorText(r);
  if (failure_) {
    giveUp(*failure_);
    return;
  }
  waitForBus();
}

// The loop waits for exactly what sd-bus asks for: input, output while it
// holds some that the socket did not take at once, and its next timeout.
void NESystemSleepMonitor::State::waitForBus() {
  const int wanted = sd_bus_get_events(bus_.get());
  if (wanted < 0) {
    giveUp("the system bus connection ended: " + errorText(wanted));
    return;
  }
  const uint32_t events = epollEvents(wanted);
  if (events != busEvents_) {
    if (Status changed = loop_.changeWatch(*busWatch_, busFd_.get(), events); !changed) {
      giveUp("cannot wait on the system bus: " + changed.error().message());
      return;
    }
    busEvents_ = events;
  }
  cancelTimer(busTimeout_);
  uint64_t deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_.get(), &deadline) > 0 && deadline != UINT64_MAX) {
    busTimeout_ = loop_.asyncAt(loopTime(deadline), busTurn());
  }
}

DispatchLoop::Work NESystemSleepMonitor::State::busTurn() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->serveBus();
  };
}

void NESystemSleepMonitor::State::cancelTimer(std::optional<uint64_t>& timer) {
  if (timer) loop_.cancelDelayed(*timer);
  timer.reset();
}

void NESystemSleepMonitor::State::giveUp(const std::string& reason) {
  if (!gaveUp_) NSLog("NETunnel: sleep and wake are not delivered to tunnel providers: %s", reason);
  gaveUp_ = true;
  closeBus();
}

void NESystemSleepMonitor::State::closeBus() {
  if (busWatch_) loop_.unwatch(*busWatch_, busFd_.get());
  busWatch_.reset();
  busFd_.reset();
  prepareForSleepMatch_.reset();
  inhibitCall_.reset();
  inhibitPending_ = false;
  bus_.reset();
  inhibitor_.reset();
  asleep_ = false;
  cancelTimer(busTimeout_);
  cancelTimer(sleepBoundTimer_);
}

void NESystemSleepMonitor::State::fail(std::string reason) {
  if (!failure_) failure_ = std::move(reason);
}

void NESystemSleepMonitor::State::requestInhibitor() {
  if (inhibitor_ || inhibitPending_ || failure_) return;
  sd_bus_slot* call = nullptr;
  int r = sd_bus_call_method_async(bus_.get(), &call, kLoginService, kLoginPath, kLoginManager, "Inhibit",
                                   onInhibitReply, this, "ssss", "sleep", program_invocation_short_name,
                                   kInhibitReason, "delay");
  if (r < 0) {
    fail("cannot ask for a sleep inhibitor: " + errorText(r));
    return;
  }
  inhibitCall_.reset(call);
  inhibitPending_ = true;
}

int NESystemSleepMonitor::State::onInhibitReply(sd_bus_message* message, void* state, sd_bus_error*) {
  auto& self = *static_cast<State*>(state);
  self.inhibitPending_ = false;
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    self.fail(std::string("no sleep inhibitor from ") + kLoginService + ": " + error->message);
    return 0;
  }
  int fd = -1;
  int r = sd_bus_message_read(message, "h", &fd);
  if (r < 0) {
    self.fail("the login manager's Inhibit reply cannot be read: " + errorText(r));
    return 0;
  }
  // The message closes its descriptor when it goes away.
  UniqueFd inhibitor(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!inhibitor) {
    self.fail(std::string("cannot keep the sleep inhibitor: ") + std::strerror(errno));
    return 0;
  }
  // An inhibitor that arrives after sleep was announced delays nothing
  // useful; a new one is taken at wake.
  if (!self.asleep_) self.inhibitor_ = std::move(inhibitor);
  return 0;
}

int NESystemSleepMonitor::State::onPrepareForSleep(sd_bus_message* message, void* state, sd_bus_error*) {
  auto& self = *static_cast<State*>(state);
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
  if (sleeping) {
    self.sleepStarts();
  } else {
    self.sleepEnds();
  }
  return 0;
}

void NESystemSleepMonitor::State::sleepStarts() {
  if (asleep_) return;
  asleep_ = true;
  const uint64_t round = ++sleepRound_;
  sleepBoundTimer_ = loop_.asyncAt(DispatchLoop::Clock::now() + sleepBound_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sleepBoundPassed();
  });
  auto done = [weak = weak_from_this(), round] {
    if (auto self = weak.lock()) self->sleepCompleted(round);
  };
  callHandler([done = std::move(done)](const Handlers& handlers) {
    if (handlers.sleep) {
      handlers.sleep(done);
    } else {
      done();
    }
  });
}

void NESystemSleepMonitor::State::sleepEnds() {
  if (!asleep_) return;
  asleep_ = false;
  cancelTimer(sleepBoundTimer_);
  inhibitor_.reset();
  callHandler([](const Handlers& handlers) {
    if (handlers.wake) handlers.wake();
  });
  requestInhibitor();
}

void NESystemSleepMonitor::State::sleepCompleted(uint64_t round) {
  std::lock_guard lock(lock_);
  if (closed_ || !asleep_ || round != sleepRound_) return;
  cancelTimer(sleepBoundTimer_);
  inhibitor_.reset();
}

void NESystemSleepMonitor::State::sleepBoundPassed() {
  std::lock_guard lock(lock_);
  sleepBoundTimer_.reset();
  if (closed_ || !asleep_ || !inhibitor_) return;
  NSLog("NETunnel: tunnel providers did not complete sleep within %lld ms; the system sleeps without them",
        static_cast<long long>(sleepBound_.count()));
  inhibitor_.reset();
}

// Handlers run as work of their own on the loop, outside the lock, so that
// they may call back into the monitor or destroy it.
void NESystemSleepMonitor::State::callHandler(std::function<void(const Handlers&)> call) {
  loop_.async([weak = weak_from_this(), call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->lock_);
      if (self->closed_) return;
    }
    call(self->handlers_);
  });
}

Result<std::unique_ptr<NESystemSleepMonitor>> NESystemSleepMonitor::start(DispatchLoop& loop, Handlers handlers,
                                                                           std::chrono::milliseconds sleepBound) {
  auto state = std::make_shared<State>(loop, std::move(handlers), sleepBound);
  if (Status opened = state->open(); !opened) {
    state->close();
    return opened.error();
  }
  return std::make_unique<NESystemSleepMonitor>(Key(), std::move(state));
}

NESystemSleepMonitor::NESystemSleepMonitor(Key, std::shared_ptr<State> state) : state_(std::move(state)) {}

NESystemSleepMonitor::~NESystemSleepMonitor() { state_->close(); }
