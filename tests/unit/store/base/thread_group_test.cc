// A thread group's threads end with it: stop() cuts pauses short, joins every
// thread, and refuses later tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "store/base/thread_group.h"

namespace {

using namespace std::chrono_literals;

TEST(ThreadGroup, StopCutsPausesShortAndJoinsEveryThread) {
  std::atomic<int> cut_short{0};
  std::atomic<int> ended{0};
  std::promise<void> all_pausing;
  std::atomic<int> pausing{0};
  {
    threads::Group group;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(group.start([&] {
        if (++pausing == 3) all_pausing.set_value();
        if (!group.pause(std::chrono::hours(1))) ++cut_short;
        ++ended;
      }));
    }
    all_pausing.get_future().wait();
    EXPECT_FALSE(group.stopping());
    group.stop();
    // Joined: every task has ended by the time stop() returns.
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(cut_short.load(), 3);
    EXPECT_TRUE(group.stopping());
    EXPECT_FALSE(group.start([&] { ++ended; }));
    EXPECT_FALSE(group.pause(1h));
  }
  EXPECT_EQ(ended.load(), 3);
}

TEST(ThreadGroup, FinishedThreadsAreJoinedAsNewOnesStartAndTheEndJoinsTheRest) {
  std::atomic<int> ran{0};
  {
    threads::Group group;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.start([&] { ++ran; }));
    // A task that throws ends only itself.
    ASSERT_TRUE(group.start([] { throw std::runtime_error("task failed"); }));
    EXPECT_TRUE(group.pause(0ms));
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
