/*
 * Tests the opener that starts the notification settings program found on PATH. Each test replaces
 * PATH with a temp bin folder, so only the scripts written there can be found. The first test's
 * script blocks on a FIFO, which shows that opening returns before the program ends. The second
 * shows that finding no program is not an error, but a program that cannot start reports the
 * system's error text.
 */
#include "platform/settings_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;
using test_support::wait_until;
using test_support::write_file;

// The executable bits let PATH lookup run the script.
void write_program(const std::filesystem::path& path, const std::string& script) {
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

TEST(SettingsOpener, StartsTheFirstProgramFoundWithoutWaitingForIt) {
  TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto gate = dir / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const auto marks = dir / "marks";
  // Stays open until the test writes to the gate: a waiting caller would hang here.
  write_program(bin / "systemsettings", "#!/bin/sh\necho \"started $*\" >> '" + marks.string() +
                                            "'\nread line < '" + gate.string() +
                                            "'\necho done >> '" + marks.string() + "'\n");
  test_support::ScopedEnv path("PATH", bin.c_str());

  auto opener = make_settings_opener(notification_settings_programs());
  ASSERT_TRUE(opener->open_notification_settings().has_value());
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marks); }, 5s));
  // The script records its arguments, which shows that this program is started with
  // kcm_notifications.
  EXPECT_EQ(read_file(marks), "started kcm_notifications\n");
  // Writing to the gate lets the script's read return, so it finishes rather than staying blocked.
  std::ofstream(gate) << "go\n";
  EXPECT_TRUE(wait_until([&] { return read_file(marks).find("done") != std::string::npos; }, 5s));
}

TEST(SettingsOpener, NoProgramIsNoFailureAndAFailedStartIsOne) {
  TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  test_support::ScopedEnv path("PATH", bin.c_str());
  auto opener = make_settings_opener(notification_settings_programs());
  EXPECT_TRUE(opener->open_notification_settings().has_value());

  // Found on PATH but it cannot run: its interpreter is missing.
  write_program(bin / "gnome-control-center", "#!/nonexistent/interpreter\n");
  Status started = opener->open_notification_settings();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("No such file or directory"), std::string::npos)
      << started.error();
}

}  // namespace
}  // namespace platform
