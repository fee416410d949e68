#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MainLoopThread.h"
#include "dispatch/DispatchLoop.h"
#include "dispatch/dispatch.h"

namespace {

using namespace std::chrono_literals;

TEST(DispatchQueue, WorkRunsOnTheLoopThreadInQueueOrder) {
  std::vector<int> order;  // touched only on the loop thread
  std::vector<std::thread::id> threads;
  static constexpr int kItems = 1000;
  for (int i = 0; i < kItems; ++i) {
    dispatch_async(dispatch_get_main_queue(), [&order, &threads, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      // Work queued from work runs after everything queued before it.
      if (i == 0) dispatch_async(dispatch_get_main_queue(), [&order] { order.push_back(kItems); });
    });
  }
  MainLoopThread loop;  // started only now: the whole batch is waiting
  // The first drain may overtake the item queued from the batch; the second
  // is queued after the batch has run, so after that item too.
  ASSERT_TRUE(drainMainQueue());
  ASSERT_TRUE(drainMainQueue());
  ASSERT_EQ(order.size(), size_t{kItems + 1});
  for (int i = 0; i <= kItems; ++i) ASSERT_EQ(order[i], i);
  for (auto id : threads) ASSERT_EQ(id, loop.id());
}

TEST(DispatchQueue, WorkQueuedFromManyThreadsAllRunsAndKeepsEachThreadsOrder) {
  MainLoopThread loop;
  constexpr int kThreads = 4, kItems = 500;
  std::vector<std::vector<int>> seen(kThreads);
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&seen, t] {
        for (int i = 0; i < kItems; ++i) dispatch_async(nullptr, [&seen, t, i] { seen[t].push_back(i); });
      });
    }
  }
  ASSERT_TRUE(drainMainQueue());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(DispatchQueue, StopRequestedBeforeTheRunEndsItAtOnce) {
  DispatchLoop loop;
  loop.stop();
  loop.runUntilStopped();  // returns instead of blocking
  bool ran = false;
  loop.async([&] {
    ran = true;
    loop.stop();
  });
  loop.runUntilStopped();
  EXPECT_TRUE(ran);
}

TEST(DispatchQueueDeathTest, ThrowingWorkEndsTheProcessInsteadOfUnwindingIntoTheLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DispatchLoop loop;
        loop.async([] { throw std::runtime_error("thrown by queued work"); });
        loop.runUntilStopped();
      },
      "thrown by queued work");
}

// A loop that can no longer wait must not leave a live but deaf process
// behind: it ends the process, so that a service manager starts it again.
TEST(DispatchQueueDeathTest, ALoopThatCannotWaitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DispatchLoop loop;
        loop.async([] {
          for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[eventpoll]") {
              close(std::stoi(entry.path().filename().string()));
            }
          }
        });
        loop.runUntilStopped();
      },
      "dispatch: epoll_wait");
}

TEST(DispatchQueue, DelayedWorkRunsOnTheLoopAfterItsDelayInDeadlineOrder) {
  DispatchLoop loop;
  std::vector<int> order;  // touched on the loop's thread only
  const auto began = DispatchLoop::Clock::now();
  DispatchLoop::Clock::duration firstRanAfter{};
  loop.asyncAfter(60ms, [&] {
    order.push_back(2);
    loop.stop();
  });
  loop.asyncAfter(30ms, [&] {
    order.push_back(1);
    firstRanAfter = DispatchLoop::Clock::now() - began;
  });
  loop.async([&] { order.push_back(0); });
  loop.runUntilStopped();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(firstRanAfter, 30ms);
}

// A timer that is set again is delayed work taken back and queued anew:
// work taken back before it starts never runs, from whatever thread and at
// whatever point, even when it was due in the same turn as the work that
// takes it back.
TEST(DispatchQueue, DelayedWorkTakenBackBeforeItStartsNeverRuns) {
  DispatchLoop loop;
  std::vector<std::string> ran;  // touched on the loop's thread only
  const auto began = DispatchLoop::Clock::now();
  DispatchLoop::Clock::duration rearmedRanAfter{};

  // Taken back from another thread well before it is due.
  const uint64_t takenBack = loop.asyncAt(began + 40ms, [&] { ran.push_back("taken back"); });
  // Set again: taken back and queued earlier.
  const uint64_t first = loop.asyncAt(began + 500ms, [&] { ran.push_back("first setting"); });
  // Both due in one turn; the earlier takes the later back.
  uint64_t sameTurn = 0;
  bool tookBackSameTurn = false;
  loop.asyncAt(began + 80ms, [&] {
    ran.push_back("taker");
    tookBackSameTurn = loop.cancelDelayed(sameTurn);
  });
  sameTurn = loop.asyncAt(began + 80ms, [&] { ran.push_back("same turn"); });
  // A deadline already past runs at once.
  loop.asyncAt(began - 1s, [&] { ran.push_back("past"); });
  const uint64_t last = loop.asyncAt(began + 120ms, [&] {
    ran.push_back("last");
    loop.stop();
  });

  EXPECT_TRUE(std::async(std::launch::async, [&] { return loop.cancelDelayed(takenBack); }).get());
  EXPECT_TRUE(loop.cancelDelayed(first));
  loop.asyncAt(began + 60ms, [&] {
    ran.push_back("set again");
    rearmedRanAfter = DispatchLoop::Clock::now() - began;
  });
  loop.runUntilStopped();

  EXPECT_EQ(ran, (std::vector<std::string>{"past", "set again", "taker", "last"}));
  EXPECT_TRUE(tookBackSameTurn);
  EXPECT_GE(rearmedRanAfter, 60ms);
  EXPECT_LT(rearmedRanAfter, 500ms);
  // Work that ran, work taken back before, and ids never handed out are
  // all past taking back.
  for (uint64_t id : {last, takenBack, uint64_t{0}, uint64_t{12345}}) EXPECT_FALSE(loop.cancelDelayed(id));
}

TEST(DispatchQueueDeathTest, DispatchMainServesTheMainQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dispatch_async(dispatch_get_main_queue(), [] { _exit(7); });
        dispatch_main();
      },
      testing::ExitedWithCode(7), "");
}

TEST(DispatchOnce, RacingThreadsRunTheBlockOnceAndAllSeeItFinished) {
  dispatch_once_t token;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<int> sawUnfinished{0};
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        dispatch_once(&token, [&] {
          ++runs;
          std::this_thread::sleep_for(50ms);  // the others must wait, not skip
          finished = true;
        });
        if (!finished) ++sawUnfinished;
      });
    }
    go = true;
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sawUnfinished, 0);
  dispatch_once(&token, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
