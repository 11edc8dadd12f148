// The stop of tools run outside any job: it kills what runs through it, with
// everything those tools started, and refuses what comes after.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

// A shell that starts a grandchild which holds no output of the tool, notes
// the grandchild's id and waits for it: only a kill of the whole group ends
// both, and the capture's end says nothing about the grandchild.
tool_runtime::Command hanging_tool(const fs::path& pid_file) {
  return {
      "/bin/sh",
      {"-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'; wait"}};
}

TEST(ToolStop, KillsTheGroupOfARunningToolAndItsCaptureAnswersCancelled) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild";
  tool_runtime::Stop stop;
  auto ran = std::async(std::launch::async,
                        [&] { return tool_runtime::capture(hanging_tool(pid_file), &stop); });
  ASSERT_TRUE(wait_until([&] { return stop.processes().size() == 1 && fs::exists(pid_file); }))
      << "the tool did not start";
  ASSERT_TRUE(wait_until([&] { return test_support::read_pid(pid_file) > 0; }));
  const pid_t grandchild = test_support::read_pid(pid_file);
  const pid_t tool = stop.processes().front();

  stop.stop();
  const auto result = ran.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ECANCELED);
  EXPECT_TRUE(stop.processes().empty());
  EXPECT_TRUE(test_support::process_gone(tool));
  EXPECT_TRUE(wait_until([&] { return test_support::process_gone(grandchild); }))
      << "the tool's own child outlived the stop";
}

TEST(ToolStop, StartsNothingOnceStoppedAndLeavesOtherRunsAlone) {
  test_support::TempDir dir;
  const fs::path ran_file = dir.path() / "ran";
  const tool_runtime::Command touch{"/bin/sh", {"-c", "echo ran > '" + ran_file.string() + "'"}};

  tool_runtime::Stop stop;
  // Before the stop a run goes to its end and is forgotten.
  const auto before = tool_runtime::capture(touch, &stop);
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_TRUE(before->status.success());
  EXPECT_TRUE(stop.processes().empty());
  fs::remove(ran_file);

  stop.stop();
  const auto after = tool_runtime::capture(touch, &stop);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ECANCELED);
  EXPECT_FALSE(fs::exists(ran_file)) << "a tool started after the stop";

  // A run that is not registered with it does not see the stop.
  const auto unregistered = tool_runtime::capture(touch);
  ASSERT_TRUE(unregistered.has_value()) << unregistered.error();
  EXPECT_TRUE(fs::exists(ran_file));
}

}  // namespace
