// The desktop entry as a launcher uses it: the running application, asked to,
// writes its entry and icon into the user's data folder, and starting the
// entry's Exec line reaches the running copy, which shows its window.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/app_process.h"
#include "tests/app/screen.h"
#include "tests/support/desktop_entry_reader.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopEntryLaunch, AskedTheAppWritesItsEntryAndIconAndTheEntrysExecReopensIt) {
  test_support::TempDir root;
  Home home(root.path(), free_port());
  test_support::write_file(home.settings_file(),
                           nlohmann::json{{"background", true}, {"desktopSetupVersion", 1}}.dump());
  Screen screen;
  ASSERT_TRUE(screen.open()) << "needs a display";

  // Started hidden, as at login, so only the reopen path can show the window.
  AppProcess app(home, {{"MIVRA_REGISTER_DESKTOP", "1"}}, {"--background"});
  ASSERT_TRUE(eventually([&] { return answers_health(home); }, 30s));
  ASSERT_TRUE(eventually([&] { return !screen.main_windows().empty(); }, 10s));
  EXPECT_TRUE(eventually([&] { return !screen.main_shown(); }, 10s));

  const auto data = home.root() / "data";
  const auto entry = data / "applications" / (std::string(MIVRA_APP_ID) + ".desktop");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }, 30s))
      << "the entry never appeared";
  const std::vector<std::string> exec = test_support::desktop_exec_arguments(entry);
  EXPECT_EQ(exec, std::vector<std::string>{std::filesystem::canonical(MIVRA_APP_BINARY).string()});
  EXPECT_EQ(test_support::desktop_entry_value(entry, "Icon"), MIVRA_APP_ID);
  // The class the screen finds window "main" by.
  EXPECT_EQ(test_support::desktop_entry_value(entry, "StartupWMClass"), "Mivra");
  EXPECT_EQ(read_text(data / "icons/hicolor/256x256/apps" / (std::string(MIVRA_APP_ID) + ".png")),
            read_text(MIVRA_SOURCE_DIR "/web/public/brand/mivra-mark-256.png"));

  // Its start ends with taking its name on the bus; a launch before that
  // finds nobody to ask.
  ASSERT_TRUE(eventually([&] { return test_support::name_has_owner(MIVRA_APP_ID); }, 30s));
  ASSERT_FALSE(exec.empty());
  AppProcess launched(home, {}, std::vector<std::string>(exec.begin() + 1, exec.end()), exec[0]);
  EXPECT_EQ(launched.wait(30s), 0);
  EXPECT_TRUE(eventually([&] { return screen.main_shown(); }, 20s))
      << "the running copy stayed hidden";

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
