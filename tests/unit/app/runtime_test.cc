#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/queue.h"
#include "library/scan.h"
#include "net/https.h"
#include "store/base/thread_group.h"
#include "store/logger.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tool_runtime/child_process.h"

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

TEST(ThreadPool, GrowsWhileTasksWaitForAThreadUpToItsBound) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool open = false;
  int finished = 0;
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.threads(), 1u);
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ++finished;
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started == 3; });
    }
    EXPECT_EQ(pool.threads(), 3u);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(started, 3) << "a fourth task ran while three held every thread";
      open = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(finished, 5);
}

// At the application's end a call that has not started is dropped, its
// answer with it, and a running one ends before stop() returns.
TEST(ThreadPool, StopDropsTasksNotStartedAndWaitsForRunningOnes) {
  ThreadPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> running_finished = false;
  std::atomic<int> dropped_ran = 0;
  pool.submit([&] {
    started.set_value();
    released.wait();
    running_finished = true;
  });
  started.get_future().wait();
  auto queued_answer = std::make_shared<int>(0);
  std::weak_ptr<int> queued_alive = queued_answer;
  pool.submit([&, answer = std::move(queued_answer)] { ++dropped_ran; });

  std::thread stopper([&] { pool.stop(); });
  while (!queued_alive.expired()) std::this_thread::yield();  // dropped while one runs
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running_finished.load());

  auto late_answer = std::make_shared<int>(0);
  std::weak_ptr<int> late_alive = late_answer;
  pool.submit([&, answer = std::move(late_answer)] { ++dropped_ran; });
  EXPECT_TRUE(late_alive.expired());
  EXPECT_EQ(dropped_ran.load(), 0);
  EXPECT_EQ(pool.threads(), 0u);
}

// A tool that never ends on its own.
const tool_runtime::Command kHangingTool{"/bin/sh", {"-c", "exec sleep 600"}};

using CaptureResult = std::expected<tool_runtime::Output, int>;

// Runs `body` after a hanging tool run on the preview lane ended, and answers
// the run's result with what `body` saw; returns once the tool runs.
template <class Body>
auto after_hanging_tool(Runtime& runtime, Body body) {
  using Seen = decltype(body());
  auto answer = std::make_shared<std::promise<std::pair<CaptureResult, Seen>>>();
  auto future = answer->get_future();
  runtime.previews.submit([&runtime, answer, body] {
    CaptureResult ran = tool_runtime::capture(kHangingTool, runtime.tools.get());
    answer->set_value({std::move(ran), body()});
  });
  EXPECT_TRUE(test_support::wait_until([&] { return runtime.tools->processes().size() == 1; }))
      << "the tool did not start";
  return future;
}

// The lanes' stop ends what waits on a tool before it joins them: a task
// blocked in a tool run has ended, cancelled, once stop() returns.
TEST(Runtime, StopEndsATaskBlockedInAToolRun) {
  Runtime runtime;
  auto answer = after_hanging_tool(runtime, [] { return true; });
  const std::vector<pid_t> running = runtime.tools->processes();
  ASSERT_EQ(running.size(), 1u);

  auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
  // Bounds only the failure: a stop that waits on the tool would never return.
  if (stopping.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the lanes' stop waited for a tool that never ends";
    tool_runtime::kill_group(running.front());
  }
  stopping.get();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const CaptureResult ran = answer.get().first;
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), ECANCELED);
}

// A second copy that finds the bridge port free recovers this copy's jobs, so
// the port stays taken until the queue has closed and the lanes have stopped:
// a task that ends only when the lanes stop still finds it taken.
TEST(Runtime, BackEndReleasesTheBridgePortOnlyAfterTheQueueAndTheLanes) {
  app_test::QueueHome home;
  auto listener = bridge::bind(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = (*listener)->port();
  auto server = bridge::start(std::move(*listener), bridge::queue_of(home.queue),
                              std::make_shared<bridge::Presence>());
  net::Halt transfers;
  threads::Group background;
  library::LibraryScanCache scans;
  Runtime runtime;
  auto seen = after_hanging_tool(runtime, [&] {
    // Bound at once again when free, so release it straight away.
    auto second = bridge::bind(port);
    return std::pair{transfers.halted(), !second.has_value()};
  });

  end_back_end(BackEnd{.transfers = &transfers,
                       .queue = &home.queue,
                       .background = &background,
                       .scans = &scans,
                       .runtime = &runtime,
                       .bridge = server.get()});
  const auto [ran, at_lanes_end] = seen.get();
  EXPECT_FALSE(ran.has_value());
  EXPECT_TRUE(at_lanes_end.first) << "the lanes stopped before the transfers were halted";
  EXPECT_TRUE(at_lanes_end.second) << "the bridge port was free while the lanes still ran";
  EXPECT_TRUE(bridge::bind(port).has_value()) << "the port stayed taken after the end";
}

TEST(CallLimit, TurnsAwayCallsPastItsBoundAndLogsEachRunOfThemOnce) {
  test_support::TempDir folder;
  logger::ScopedOverride log(folder / "test.log", [] { return logger::LocalTime{}; });
  CallLimit limit(2, "report_exception");
  enum Step { Admit, Refuse, Release };
  const Step steps[] = {Admit,   Admit,   Refuse, Refuse, Release, Admit,  Refuse,
                        Release, Release, Admit,  Admit,  Refuse,  Refuse, Refuse};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i] == Release) {
      limit.release();
    } else {
      EXPECT_EQ(limit.admit(), steps[i] == Admit) << "step " << i;
    }
  }
  // Three runs of refusals, one line each.
  std::istringstream lines(test_support::read_file(folder / "test.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.ends_with("] Dropping report_exception calls: 2 already in flight")) << line;
  }
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace app
