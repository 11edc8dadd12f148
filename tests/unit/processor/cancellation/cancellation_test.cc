// Cancelling a job kills every tool it started, with everything those tools
// started, and refuses new ones; publishing fences cancellation off.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "processor/cancellation/cancellation.h"
#include "processor/job_tools.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::process_gone;
using test_support::read_pid;
using test_support::wait_until;

using processor::Cancellation;
using processor::ProcessError;
using tool_runtime::Command;
namespace cancellation = processor::cancellation;

// A tool that starts a grandchild, records its id and waits for it.
Command tool_with_grandchild(const std::filesystem::path& pid_file) {
  // The shell writes the background sleep's id to a .tmp file and renames it into place, so a
  // reader never sees a half-written id. The final wait keeps the tool alive as long as its
  // grandchild runs.
  return Command{"/bin/sh",
                 {"-c", "sleep 30 & echo $! > " + pid_file.string() + ".tmp; mv " +
                            pid_file.string() + ".tmp " + pid_file.string() + "; wait"}};
}

TEST(CancellationTest, CancelKillsEveryToolGroupWithGrandchildren) {
  test_support::TempDir dir;
  Cancellation job;
  std::vector<processor::ProcessStatus> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Both threads enter the same job, so both tools register with it. results[i] is written only
    // by thread i.
    threads.emplace_back([&, i] {
      results[i] = job.enter(
          [&] { return processor::job_tools::run(tool_with_grandchild(dir / std::to_string(i))); });
    });
  }
  // Waiting for both registrations and both id files means the cancel meets both tools and both
  // grandchildren already running.
  ASSERT_TRUE(wait_until(
      [&] {
        return job.processes().size() == 2 && std::filesystem::exists(dir / "0") &&
               std::filesystem::exists(dir / "1");
      },
      std::chrono::seconds(10)));
  // The tool ids are copied before cancelling because the job's list is empty afterwards, as
  // checked below.
  const auto tools = job.processes();
  const pid_t grandchildren[] = {read_pid(dir / "0"), read_pid(dir / "1")};

  EXPECT_TRUE(job.cancel());
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled());  // output judges the flag after the exit
  }
  // Killing only the tool would leave its sleep running; checking the grandchildren too shows that
  // everything each tool started went.
  for (pid_t pid : tools)
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5)));
  for (pid_t pid : grandchildren) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5))) << pid;
  }
  EXPECT_TRUE(job.processes().empty());
  EXPECT_TRUE(job.cancel());  // again: nothing left to signal, still true
}

TEST(CancellationTest, NoToolStartsAfterCancel) {
  test_support::TempDir dir;
  Cancellation job;
  ASSERT_TRUE(job.cancel());
  // The job was cancelled before entering, so inside it spawn, output and check all refuse at
  // once. spawn's error displays "Download cancelled".
  job.enter([&] {
    const auto spawned =
        cancellation::spawn(Command{"/bin/sh", {"-c", "touch " + (dir / "started").string()}}, {});
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().display(), "Download cancelled");
    const auto output = cancellation::output(Command{"/bin/true", {}});
    ASSERT_FALSE(output);
    EXPECT_TRUE(output.error().is_cancelled());
    EXPECT_FALSE(cancellation::check());
  });
  // A shell started by mistake gets 100 ms to create the marker before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(CancellationTest, OutputOfAToolKilledByCancelIsCancelled) {
  Cancellation job;
  std::thread canceller([&] {
    // The canceller waits until the sleep is registered, so the cancel has a process to kill.
    // output then reports cancellation rather than the exit caused by the signal.
    wait_until([&] { return !job.processes().empty(); }, std::chrono::seconds(10));
    job.cancel();
  });
  const auto output = job.enter([] { return cancellation::output(Command{"sleep", {"30"}}); });
  canceller.join();
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().is_cancelled());
}

TEST(CancellationTest, PublishAndCancelExcludeEachOther) {
  Cancellation publishing;
  ASSERT_TRUE(publishing.begin_publish());
  std::thread runner;
  test_support::TempDir dir;
  runner = std::thread([&] {
    publishing.enter([&] {
      (void)processor::job_tools::run(
          Command{"/bin/sh", {"-c", "sleep 0.3; touch " + (dir / "finished").string()}});
    });
  });
  // Waiting until the tool is registered means the refused cancel below meets a live process.
  ASSERT_TRUE(
      wait_until([&] { return !publishing.processes().empty(); }, std::chrono::seconds(10)));
  // While publishing, cancel returns false and leaves the tool alone. The 0.3 s tool still touches
  // its marker, and cancelled() stays false.
  EXPECT_FALSE(publishing.cancel());
  runner.join();
  EXPECT_TRUE(std::filesystem::exists(dir / "finished"));  // not killed
  EXPECT_FALSE(publishing.cancelled());

  // The fence works the other way too: once a job is cancelled, begin_publish fails with the same
  // text as a refused spawn.
  Cancellation cancelled;
  ASSERT_TRUE(cancelled.cancel());
  const auto fenced = cancelled.begin_publish();
  ASSERT_FALSE(fenced);
  EXPECT_EQ(fenced.error().display(), "Download cancelled");

  // The worker lets a job whose publish failed be cancelled again.
  publishing.clear_publishing();
  // After clear_publishing the fence is gone, so cancel succeeds again.
  EXPECT_TRUE(publishing.cancel());
}

TEST(CancellationTest, EnterRestoresTheSlot) {
  Cancellation outer;
  Cancellation inner;
  // current() names the job entered on this thread. enter sets it for the callback and restores
  // the previous one afterwards, also around a nested enter.
  EXPECT_FALSE(cancellation::current().same_as(outer));
  outer.enter([&] {
    EXPECT_TRUE(cancellation::current().same_as(outer));
    inner.enter([&] { EXPECT_TRUE(cancellation::current().same_as(inner)); });
    EXPECT_TRUE(cancellation::current().same_as(outer));
    std::thread([&] {
      // A new thread starts outside every job.
      EXPECT_FALSE(cancellation::current().same_as(outer));
    }).join();
  });
  EXPECT_FALSE(cancellation::current().same_as(outer));
  // Outside every job, current() matches nothing, not even the result of another current() call.
  EXPECT_FALSE(cancellation::current().same_as(cancellation::current()));
}

TEST(CancellationTest, ToolsOutsideAJobAreNeverCancelled) {
  Cancellation job;
  ASSERT_TRUE(job.cancel());
  // This thread never entered the job: the cancel does not reach it.
  EXPECT_TRUE(cancellation::check());
  // run still succeeds because cancellation follows the job this thread entered, not any job that
  // exists.
  EXPECT_TRUE(processor::job_tools::run(Command{"/bin/true", {}}));
}

TEST(CancellationTest, ShutdownFlag) {
  Cancellation job;
  EXPECT_FALSE(job.shutdown());
  // Copies share the flag, so setting shutdown through the copy is seen through the original.
  Cancellation copy = job;
  copy.set_shutdown();
  EXPECT_TRUE(job.shutdown());
}

}  // namespace
