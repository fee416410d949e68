#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "MainLoopThread.h"
#include "base/UniqueFd.h"
#include "dispatch/ProcessExitSource.h"
#include "dispatch/dispatch.h"

namespace {

using namespace std::chrono_literals;

int openDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// A process that is not this one's child: a child forks it, reports its pid,
// and reaps it. It exits when `release` is closed; `finish` reaps the child.
class Grandchild {
 public:
  Grandchild() {
    Pipe report;
    middle_ = fork();
    if (middle_ == 0) {
      pid_t grandchild = fork();
      if (grandchild == 0) {
        release_.write.reset();
        char byte;
        while (::read(release_.read.get(), &byte, 1) > 0) {
        }
        _exit(0);
      }
      release_.write.reset();
      release_.read.reset();
      [[maybe_unused]] ssize_t sent = ::write(report.write.get(), &grandchild, sizeof grandchild);
      waitpid(grandchild, nullptr, 0);
      _exit(0);
    }
    release_.read.reset();
    report.write.reset();
    EXPECT_EQ(::read(report.read.get(), &pid_, sizeof pid_), static_cast<ssize_t>(sizeof pid_));
  }
  ~Grandchild() {
    letExit();
    waitpid(middle_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  void letExit() { release_.write.reset(); }

 private:
  Pipe release_;
  pid_t middle_ = -1;
  pid_t pid_ = -1;
};

pid_t reapedChildPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

dispatch_source_t exitSource(pid_t pid) {
  // The handle is the pid widened with its sign, as callers pass it.
  return dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(static_cast<intptr_t>(pid)),
                                DISPATCH_PROC_EXIT, dispatch_get_main_queue());
}

// Counts the runs of a source's handler and remembers the last thread.
struct Reports {
  std::atomic<int> count{0};
  std::promise<std::thread::id> first;
  dispatch_block_t handler() {
    return [this] {
      if (count++ == 0) first.set_value(std::this_thread::get_id());
    };
  }
};

TEST(ProcessExitSource, ReportsTheExitOfAProcessThatIsNotAChildOnTheMainQueue) {
  dispatch_get_main_queue();  // the loop's own descriptors are not the source's
  int descriptorsBefore = openDescriptorCount();
  {
    MainLoopThread loop;
    Grandchild process;
    Reports reports;
    auto future = reports.first.get_future();
    dispatch_source_t source = exitSource(process.pid());
    ASSERT_NE(source, nullptr);
    dispatch_source_set_event_handler(source, reports.handler());
    dispatch_resume(source);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(reports.count, 0) << "reported while the process still runs";

    process.letExit();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), loop.id());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(reports.count, 1);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ProcessExitSource, StartsSuspendedUntilResumed) {
  MainLoopThread loop;
  Reports reports;
  auto future = reports.first.get_future();
  dispatch_source_t source = exitSource(reapedChildPid());
  dispatch_source_set_event_handler(source, reports.handler());
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(reports.count, 0);
  dispatch_resume(source);
  dispatch_resume(source);  // a second resume changes nothing
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(reports.count, 1);
}

TEST(ProcessExitSource, AProcessThatDoesNotExistCountsAsExited) {
  MainLoopThread loop;
  for (pid_t pid : {reapedChildPid(), pid_t{-1}, pid_t{0}}) {
    SCOPED_TRACE(pid);
    Reports reports;
    auto future = reports.first.get_future();
    dispatch_source_t source = exitSource(pid);
    ASSERT_NE(source, nullptr);
    dispatch_source_set_event_handler(source, reports.handler());
    dispatch_resume(source);
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
  }
}

TEST(ProcessExitSource, CancelledOrReleasedSourcesNeverReport) {
  // The loop is not running yet, so the exits of the gone processes are
  // queued before the sources are cancelled or let go of.
  Reports kept, cancelled, released;
  auto keptReport = kept.first.get_future();
  dispatch_source_t keptSource = exitSource(reapedChildPid());
  dispatch_source_t cancelledSource = exitSource(reapedChildPid());
  dispatch_source_t releasedSource = exitSource(reapedChildPid());
  dispatch_source_set_event_handler(keptSource, kept.handler());
  dispatch_source_set_event_handler(cancelledSource, cancelled.handler());
  dispatch_source_set_event_handler(releasedSource, released.handler());
  for (auto& source : {keptSource, cancelledSource, releasedSource}) dispatch_resume(source);
  dispatch_source_cancel(cancelledSource);
  releasedSource.reset();

  // And a running process whose watch is let go of before it exits, beside
  // a kept watch on the same process that shows when the exit was seen.
  int descriptorsBefore = openDescriptorCount();
  Grandchild process;
  Reports releasedWhileRunning, keptWhileRunning;
  auto exitSeen = keptWhileRunning.first.get_future();
  dispatch_source_t watch = exitSource(process.pid());
  dispatch_source_t keptWatch = exitSource(process.pid());
  dispatch_source_set_event_handler(watch, releasedWhileRunning.handler());
  dispatch_source_set_event_handler(keptWatch, keptWhileRunning.handler());
  dispatch_resume(watch);
  dispatch_resume(keptWatch);
  watch.reset();

  MainLoopThread loop;
  process.letExit();
  ASSERT_EQ(keptReport.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(exitSeen.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(cancelled.count, 0);
  EXPECT_EQ(released.count, 0);
  EXPECT_EQ(releasedWhileRunning.count, 0);
  EXPECT_TRUE(cancelledSource->isCancelled());
  // Both watches on the grandchild have closed their pidfds; the pipe end
  // that held it is closed too.
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ProcessExitSource, AHandlerMayCancelItsOwnSource) {
  MainLoopThread loop;
  dispatch_source_t source = exitSource(reapedChildPid());
  std::promise<void> ran;
  dispatch_source_set_event_handler(source, [&] {
    dispatch_source_cancel(source);
    ran.set_value();
  });
  dispatch_resume(source);
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ProcessExitSource, RefusesMasksOtherThanExit) {
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, getpid(), 0, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, getpid(), DISPATCH_PROC_EXIT | 1, nullptr), nullptr);
}

}  // namespace
