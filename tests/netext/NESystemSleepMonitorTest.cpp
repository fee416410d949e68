#include "netext/NESystemSleepMonitor.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeLogind.h"
#include "support/Eventually.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "dispatch/DispatchLoop.h"
#include "oslog/oslog.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// How much a thread has run so far, and how often it was woken up from a
// wait (its voluntary context switches).
struct ThreadActivity {
  std::chrono::nanoseconds cpu{};
  long wakeUps = 0;
};

// A loop of the test's own, run on a thread for the test's length.
class LoopThread {
 public:
  LoopThread()
      : thread_([this] {
          tid_ = gettid();
          loop_.runUntilStopped();
        }) {}
  ~LoopThread() {
    loop_.stop();
    thread_.join();
  }
  DispatchLoop& loop() { return loop_; }

  ThreadActivity activity() {
    EXPECT_TRUE(eventually([&] { return tid_ != 0; }));
    ThreadActivity activity;
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) == 0 && clock_gettime(clock, &used) == 0) {
      activity.cpu = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
    std::ifstream status("/proc/self/task/" + std::to_string(tid_.load()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) activity.wakeUps = std::stol(line.substr(line.find(':') + 1));
    }
    return activity;
  }

 private:
  DispatchLoop loop_;
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

// Collects the unified log's records, which NSLog writes too.
class LogCapture {
 public:
  LogCapture() {
    const std::string path = (folder_.path() / "log").string();
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    os_log_set_destination(path);
  }
  ~LogCapture() { os_log_set_destination(""); }

  const std::vector<std::string>& lines() {
    char record[4096];
    ssize_t size;
    while ((size = recv(socket_.get(), record, sizeof record, 0)) >= 0) lines_.emplace_back(record, size);
    return lines_;
  }

 private:
  TemporaryFolder folder_;
  UniqueFd socket_;
  std::vector<std::string> lines_;
};

// What the handlers saw; the sleep completions are kept for the test to run.
struct Calls {
  std::mutex lock;
  std::vector<std::function<void()>> sleeps;
  int wakes = 0;

  std::size_t sleepCount() {
    std::lock_guard guard(lock);
    return sleeps.size();
  }
  int wakeCount() {
    std::lock_guard guard(lock);
    return wakes;
  }
  std::function<void()> sleepCompletion(std::size_t index) {
    std::lock_guard guard(lock);
    return sleeps.at(index);
  }
};

class SleepMonitorTest : public testing::Test {
 protected:
  std::unique_ptr<NESystemSleepMonitor> startMonitor(std::chrono::milliseconds bound = 10s) {
    NESystemSleepMonitor::Handlers handlers{
        .sleep =
            [calls = calls_](std::function<void()> done) {
              std::lock_guard guard(calls->lock);
              calls->sleeps.push_back(std::move(done));
            },
        .wake =
            [calls = calls_] {
              std::lock_guard guard(calls->lock);
              ++calls->wakes;
            },
    };
    auto monitor = NESystemSleepMonitor::start(loop_.loop(), std::move(handlers), bound);
    EXPECT_TRUE(monitor) << monitor.error().message();
    return monitor ? std::move(monitor.value()) : nullptr;
  }

  PrivateBus bus_;
  ScopedEnvironment environment_{{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str()}};
  LogCapture log_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  LoopThread loop_;  // stopped before what the handlers use goes away
};

TEST_F(SleepMonitorTest, SleepHoldsTheDelayInhibitorUntilTheCompletionRuns) {
  FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.ready());
  auto monitor = startMonitor();
  ASSERT_TRUE(eventually([&] { return logind.held() == 1; }));
  const std::vector<std::string> request = logind.request(0);
  ASSERT_EQ(request.size(), 4u);
  EXPECT_EQ(request[0], "sleep");
  EXPECT_EQ(request[3], "delay");

  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return calls_->sleepCount() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(logind.held(), 1u) << "let go of before the sleep completed";

  calls_->sleepCompletion(0)();  // from a thread that is not the loop's
  EXPECT_TRUE(eventually([&] { return logind.held() == 0; }));
  EXPECT_EQ(logind.taken(), 1u);
  EXPECT_EQ(calls_->wakeCount(), 0);
  EXPECT_THAT(log_.lines(), testing::IsEmpty());
}

TEST_F(SleepMonitorTest, ACompletionThatNeverRunsLetsGoOfTheInhibitorAfterTheBound) {
  FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.ready());
  constexpr auto kBound = 300ms;
  auto monitor = startMonitor(kBound);
  ASSERT_TRUE(eventually([&] { return logind.held() == 1; }));

  const auto announced = std::chrono::steady_clock::now();
  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return logind.held() == 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - announced, kBound);
  EXPECT_EQ(calls_->sleepCount(), 1u);
  EXPECT_THAT(log_.lines(), ElementsAre(HasSubstr("did not complete sleep within 300 ms")));
}

TEST_F(SleepMonitorTest, WakeFollowsSleepAndTakesANewInhibitor) {
  FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.ready());
  auto monitor = startMonitor();
  ASSERT_TRUE(eventually([&] { return logind.held() == 1; }));

  // A wake without a sleep before it is no wake; handlers run in the order
  // of the signals, so the sleep call shows whether a wake call came first.
  logind.emitPrepareForSleep(false);
  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return calls_->sleepCount() == 1; }));
  EXPECT_EQ(calls_->wakeCount(), 0);
  calls_->sleepCompletion(0)();
  ASSERT_TRUE(eventually([&] { return logind.held() == 0; }));

  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return calls_->wakeCount() == 1; }));
  ASSERT_TRUE(eventually([&] { return logind.taken() == 2 && logind.held() == 1; }));
  EXPECT_EQ(logind.request(1)[3], "delay");

  // The next sleep holds the new inhibitor; a late second call of the
  // earlier sleep's completion does not let go of it.
  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return calls_->sleepCount() == 2; }));
  calls_->sleepCompletion(0)();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logind.held(), 1u);
  calls_->sleepCompletion(1)();
  EXPECT_TRUE(eventually([&] { return logind.held() == 0; }));

  // Destroying the monitor while awake lets go of its inhibitor.
  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return logind.taken() == 3 && logind.held() == 1; }));
  monitor.reset();
  EXPECT_TRUE(eventually([&] { return logind.held() == 0; }));
  EXPECT_EQ(calls_->wakeCount(), 2);
}

TEST_F(SleepMonitorTest, WithoutALoginManagerItLogsOnceAndDoesNothingElse) {
  struct Case {
    const char* name;
    bool busRuns;
  };
  const Case cases[] = {
      {"no system bus", false},
      {"a system bus that nobody serves the login manager's name on", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    std::unique_ptr<ScopedEnvironment> noBus;
    if (!test.busRuns) noBus = std::make_unique<ScopedEnvironment>(std::initializer_list<ScopedEnvironment::Setting>{
                           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-test-bus"}});
    auto monitor = startMonitor();
    ASSERT_TRUE(eventually([&] { return !log.lines().empty(); }));

    // A login manager that comes later hears nothing from this monitor.
    FakeLogind logind(bus_.address());
    ASSERT_TRUE(logind.ready());
    logind.emitPrepareForSleep(true);
    logind.emitPrepareForSleep(false);
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("sleep and wake are not delivered")));
    EXPECT_EQ(logind.taken(), 0u);
    EXPECT_EQ(calls_->sleepCount(), 0u);
    EXPECT_EQ(calls_->wakeCount(), 0);
  }
}

// The loop's thread over `period`: how much it ran and how often it woke up.
ThreadActivity activityOver(LoopThread& loop, std::chrono::milliseconds period) {
  const ThreadActivity before = loop.activity();
  std::this_thread::sleep_for(period);
  const ThreadActivity after = loop.activity();
  return {after.cpu - before.cpu, after.wakeUps - before.wakeUps};
}

// The loop waits on the bus for exactly what sd-bus needs: an idle
// connection wakes it for nothing, and one that ended is let go of at once
// instead of reporting its hang-up over and over.
TEST_F(SleepMonitorTest, AnIdleOrLostBusLeavesTheLoopAsleepAndALostOneIsLoggedOnce) {
  constexpr auto kPeriod = 1s;
  constexpr auto kMostCpu = 100ms;
  constexpr long kMostWakeUps = 10;  // polling every 10 ms would be about 100
  auto logind = std::make_unique<FakeLogind>(bus_.address());
  ASSERT_TRUE(logind->ready());
  auto monitor = startMonitor();
  ASSERT_TRUE(eventually([&] { return logind->held() == 1; }));

  ThreadActivity idle = activityOver(loop_, kPeriod);
  EXPECT_LT(idle.cpu, kMostCpu);
  EXPECT_LE(idle.wakeUps, kMostWakeUps);

  bus_.kill();
  ASSERT_TRUE(eventually([&] { return !log_.lines().empty(); }));
  ThreadActivity lost = activityOver(loop_, kPeriod);
  EXPECT_LT(lost.cpu, kMostCpu);
  EXPECT_LE(lost.wakeUps, kMostWakeUps);
  EXPECT_THAT(log_.lines(), ElementsAre(HasSubstr("sleep and wake are not delivered to tunnel providers: "
                                                  "the system bus connection ended")));
  EXPECT_EQ(calls_->sleepCount(), 0u);
  EXPECT_EQ(calls_->wakeCount(), 0);
}

}  // namespace
