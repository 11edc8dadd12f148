#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace app {
namespace {

TEST(ThreadPool, ATaskThatThrowsEndsOnlyItself) {
  ThreadPool pool(1);
  pool.submit([] { throw std::runtime_error("body failed"); });
  std::promise<int> after;
  pool.submit([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(ThreadPool, RunsTasksConcurrentlyAndFinishesQueuedWorkBeforeItEnds) {
  std::atomic<int> done = 0;
  {
    ThreadPool pool(3);
    // Three tasks that each wait for the others: only threads side by side finish them.
    std::promise<void> all_started;
    auto started = all_started.get_future().share();
    std::atomic<int> waiting = 0;
    for (int i = 0; i < 3; ++i) {
      pool.submit([&] {
        if (++waiting == 3) all_started.set_value();
        started.wait();
        ++done;
      });
    }
    for (int i = 0; i < 20; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 23);
}

}  // namespace
}  // namespace app
