/*
 * Drives desktop set-up through an app handle built from fakes and a per-test temporary settings
 * file, then checks what the fakes recorded. Each test builds a fresh Desktop, may seed the
 * settings store or tell a fake to refuse a named step, and calls one entry point: setup,
 * window_event, desktop_preferences, save_desktop_preferences or set_notifications. It then
 * compares the requests, stored values, disk contents and error texts that follow. Case tables
 * walk the edges: which stored values count as on, which refusals stop start-up, and which later
 * steps stay undone after a failure. The last tests use the real login-item factory against a
 * temporary autostart folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "desktop_setup/notifications.h"
#include "desktop_setup/preferences.h"
#include "desktop_setup/setup.h"
#include "store/settings.h"
#include "tests/support/desktop_entry_reader.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/platform_fakes.h"
#include "tests/support/temp_dir.h"

namespace desktop_setup {
namespace {

// The set-up with a thread group of its own, joined before it answers.
Status setup(const platform::AppHandle& app) {
  threads::Group registration;
  // Every test calls this one-argument wrapper, so each set-up below gets a fresh group of its
  // own.
  return desktop_setup::setup(app, registration);
}

using test_support::FakeLoginItems;
using test_support::FakeProcess;
using test_support::FakeSettingsOpener;
using test_support::FakeTray;

// Holds its own shared_ptr to each fake and hands the same pointers to app, so a test can steer a
// fake through the field while the code under test sees it through the handle.
struct Desktop {
  test_support::TempDir dir;
  std::shared_ptr<platform::FakeWindows> windows = std::make_shared<platform::FakeWindows>();
  std::shared_ptr<platform::FakeWindow> main = std::make_shared<platform::FakeWindow>();
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeLoginItems> login = std::make_shared<FakeLoginItems>();
  // Built in the constructor rather than inline because it takes the command line, which the
  // background tests vary.
  std::shared_ptr<FakeProcess> process;
  std::shared_ptr<FakeSettingsOpener> opener = std::make_shared<FakeSettingsOpener>();
  platform::AppHandle app;

  // The default command line is the executable path alone, which is an ordinary launch without the
  // background flag.
  explicit Desktop(std::vector<std::string> args = {"/opt/mivra/mivra"})
      : process(std::make_shared<FakeProcess>(std::move(args))) {
    // Registered under the label "main" before the handle is built, so window lookups by that
    // label reach this fake.
    windows->put("main", main);
    // The settings file sits under this Desktop's own temp dir, so no two Desktops in a loop share
    // stored values.
    app = platform::AppHandle{
        .windows = windows,
        .notifier = notifier,
        .trash = nullptr,
        .settings = std::make_shared<settings::SettingsFile>(dir / "data" / "settings.json"),
        .tray = tray,
        .login_items = login,
        .process = process,
        .settings_opener = opener};
  }

  // Unwraps the opened store twice without a check, so every call site relies on the settings file
  // opening.
  settings::SettingsStore& store() { return **app.settings->open(); }
  // Reads what a save actually wrote, as against the in-memory store.
  std::string file() { return test_support::read_file(app.settings->path()); }
};

// Only a stored JSON boolean true turns background mode on; the text "true" and the number 1 do
// not. Main is hidden only when that stored true meets the background flag. For example, {true,
// false} gives mode on and a visible tray but no hide, because the launch had no flag.
TEST(Setup, BackgroundModeComesOnlyFromTheBooleanTrueAndHidesMainOnlyOnABackgroundLaunch) {
  struct Case {
    nlohmann::json stored;  // null: no key
    bool background_argument;
    bool background;
    bool hidden;
  };
  const Case cases[] = {
      {nullptr, false, false, false}, {true, false, true, false},   {true, true, true, true},
      {false, true, false, false},    {"true", true, false, false}, {1, true, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"/opt/mivra/mivra"};
    // The flag is appended after the executable path, as a real launch would pass it.
    if (c.background_argument) args.push_back("--background");
    Desktop desktop(args);
    // A null row removes the key, so that case tests the missing-key default and not a stored JSON
    // null.
    if (!c.stored.is_null()) {
      desktop.store().set(settings::kBackground, c.stored);
    } else {
      desktop.store().remove(settings::kBackground);
    }
    // Every row must set up successfully; only the mode, tray and hide outcome differ.
    ASSERT_TRUE(setup(desktop.app).has_value()) << c.stored;
    EXPECT_EQ(desktop.app.background_mode->load(), c.background) << c.stored;
    // The tray spec exists in every row, even with background mode off, and only its visibility
    // follows the mode.
    ASSERT_TRUE(desktop.tray->spec().has_value());
    EXPECT_EQ(desktop.tray->spec()->id, "mivra");
    EXPECT_EQ(desktop.tray->visible(), c.background);
    auto requests = desktop.main->requests();
    // Counts hides rather than comparing the whole request list, so other window requests made at
    // set-up don't matter; a background launch must hide exactly once.
    EXPECT_EQ(std::ranges::count(requests, "hide"), c.hidden ? 1 : 0) << c.stored;
  }
}

// The tray menu has exactly two entries, in a fixed order. A refused show still goes on to request
// focus, and an unknown item id does nothing. A refused tray build, a refused tray hide or a
// refused hide of main on a background launch ends set-up, with the refusal's own text as the
// error.
TEST(Setup, MenuOpensMainOrQuitsAndFailuresStopStartUp) {
  Desktop desktop;
  ASSERT_TRUE(setup(desktop.app).has_value());
  const auto& menu = desktop.tray->spec()->menu;
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, "open");
  EXPECT_EQ(menu[0].text, "Open Mivra");
  EXPECT_EQ(menu[1].id, "quit");
  EXPECT_EQ(menu[1].text, "Quit Mivra");

  desktop.main->refuse("show", "no display");
  desktop.tray->choose("open");
  // Both requests are recorded although show was refused, so the open item does not stop after a
  // failed show.
  EXPECT_EQ(desktop.main->requests(), (std::vector<std::string>{"show", "set_focus"}));
  desktop.tray->choose("other");
  // An unknown menu id leaves the exit status unset, so the process keeps running.
  EXPECT_FALSE(desktop.process->exit_status);
  desktop.tray->choose("quit");
  EXPECT_EQ(desktop.process->exit_status, 0);

  // Each name is one tray step; refusing either must stop set-up.
  for (const char* step : {"tray.build", "tray.hide"}) {
    Desktop failing;
    failing.tray->refusals.refuse(step, "no tray today");
    auto status = setup(failing.app);
    ASSERT_FALSE(status.has_value()) << step;
    EXPECT_EQ(status.error(), "no tray today");
  }
  // Hiding main needs both the flag and the stored true, so both are set to reach the refused
  // hide.
  Desktop hiding({"/opt/mivra/mivra", "--background"});
  hiding.store().set(settings::kBackground, true);
  hiding.main->refuse("hide", "cannot hide");
  EXPECT_EQ(setup(hiding.app).error(), "cannot hide");
}

// The tray keeps its menu's callback for as long as it lives, and the handle
// owns the tray: once the handle goes, every port goes with it.
TEST(Setup, ThePortsGoWithTheHandleAndTheMenuWorksWhileItLives) {
  // Weak pointers erased to const void, so ports of different types fit one list and none of them
  // adds an owner.
  std::vector<std::pair<const char*, std::weak_ptr<const void>>> ports;
  {
    Desktop desktop;
    ASSERT_TRUE(setup(desktop.app).has_value());
    desktop.tray->choose("open");
    EXPECT_EQ(desktop.main->requests(), (std::vector<std::string>{"show", "set_focus"}));
    desktop.tray->choose("quit");
    EXPECT_EQ(desktop.process->exit_status, 0);
    // Taken by reference, so the weak pointers come from the handle's own members and nothing in
    // this block keeps a port alive.
    const platform::AppHandle& app = desktop.app;
    ports = {{"windows", app.windows},
             {"notifier", app.notifier},
             {"settings", app.settings},
             {"tray", app.tray},
             {"login items", app.login_items},
             {"process", app.process},
             {"settings opener", app.settings_opener},
             {"background mode", app.background_mode}};
  }
  // Once the block ends and Desktop is destroyed, a port that has not expired means something
  // set-up left behind, such as the menu callback or a thread, still owns it.
  for (const auto& [name, port] : ports)
    EXPECT_TRUE(port.expired()) << name << " outlived the handle";
}

// window_event answers whether the close is kept. Only the main window in background mode whose
// hide succeeds is kept; background mode off, another label or a refused hide let the close go
// ahead.
TEST(WindowEvent, CloseHidesMainOnlyInBackgroundMode) {
  struct Case {
    bool background;
    std::string label;
    bool hide_fails;
    bool kept;
  };
  const Case cases[] = {
      {true, "main", false, true},
      {true, "main", true, false},  // a failed hide lets the close go ahead
      {false, "main", false, false},
      {true, "logs", false, false},
  };
  for (const Case& c : cases) {
    Desktop desktop;
    // A real second window exists, so the "logs" row's false comes from the label rule and not
    // from a failed lookup.
    desktop.windows->put("logs", std::make_shared<platform::FakeWindow>());
    if (c.hide_fails) desktop.main->refuse("hide", "no");
    *desktop.app.background_mode = c.background;
    EXPECT_EQ(window_event(desktop.app, c.label), c.kept) << c.label << c.background;
  }
}

// Each field has its own rule. setupComplete needs the integer 1 as the version, not 1.0 or "1".
// background comes from the live background mode, not from the store. notifications needs a stored
// boolean true and a granting server. notificationDecided is true once the key exists at all, even
// as false or as text. The login part checks that launch_at_login follows the login item and that
// a refused query becomes the error.
TEST(Preferences, ReadsEachFieldByItsOwnRule) {
  struct Case {
    std::string name;
    nlohmann::json stored;  // merged into the settings
    bool background;
    Result<bool> notifier;
    std::string expected;
  };
  const Case cases[] = {
      {"fresh", nlohmann::json::object(), false, true,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":false})"},
      {"done",
       {{"desktopSetupVersion", 1}, {"notifications", true}},
       true,
       true,
       R"({"setupComplete":true,"background":true,"launchAtLogin":false,"notifications":true,"notificationDecided":true})"},
      {"version as float",
       {{"desktopSetupVersion", 1.0}},
       false,
       true,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":false})"},
      {"version as text",
       {{"desktopSetupVersion", "1"}},
       false,
       true,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":false})"},
      {"server refuses",
       {{"notifications", true}},
       false,
       false,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":true})"},
      {"server fails",
       {{"notifications", true}},
       false,
       Result<bool>(fail(std::string("no bus"))),
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":true})"},
      {"switched off",
       {{"notifications", false}},
       false,
       true,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":true})"},
      {"text true",
       {{"notifications", "true"}},
       false,
       true,
       R"({"setupComplete":false,"background":false,"launchAtLogin":false,"notifications":false,"notificationDecided":true})"},
  };
  for (const Case& c : cases) {
    Desktop desktop;
    // Each stored key is set one by one; the empty object of the "fresh" row sets nothing.
    for (const auto& [key, value] : c.stored.items()) desktop.store().set(key, value);
    *desktop.app.background_mode = c.background;
    // The answer the fake server gives when asked for permission: granted, refused or failed.
    desktop.notifier->set_authorization(c.notifier);
    auto preferences = desktop_preferences(desktop.app);
    ASSERT_TRUE(preferences.has_value()) << c.name;
    // Compares serialised text, so the key names and their order are checked along with the
    // values.
    EXPECT_EQ(json::write_text(to_json(*preferences)), c.expected) << c.name;
  }
  // Reading preferences makes a login item for the executable with the background flag, and the
  // fake records what it was asked to make.
  Desktop login;
  login.login->enabled = true;
  EXPECT_TRUE(desktop_preferences(login.app)->launch_at_login);
  EXPECT_EQ(login.login->made[0].program, "/opt/mivra/mivra");
  EXPECT_EQ(login.login->made[0].arguments, std::vector<std::string>{"--background"});
  // A refused query fails the whole read rather than reading as off.
  login.login->refusals.refuse("login.query", "autostart folder unreadable");
  EXPECT_EQ(desktop_preferences(login.app).error(), "autostart folder unreadable");
}

TEST(SavePreferences, StopsAtTheFailingStepAndLeavesLaterStepsUndone) {
  struct Case {
    std::string failing;  // empty: all succeed
    bool login_changed;
    bool icon_shown;
    bool stored;
  };
  const Case cases[] = {
      {"", true, true, true},
      {"login.make", false, false, false},
      {"login.enable", false, false, false},
      {"tray.show", true, false, false},
      {"save", true, false, false},  // the icon goes back to background mode as it is
  };
  for (const Case& c : cases) {
    Desktop desktop;
    ASSERT_TRUE(setup(desktop.app).has_value());
    // Background starts stored and saved as off, so each row's expectations measure only what this
    // save changed.
    desktop.store().set(settings::kBackground, false);
    ASSERT_TRUE(desktop.store().save().has_value());
    if (c.failing == "save") {
      // The settings folder turns into a file: the save cannot write.
      std::filesystem::remove_all(desktop.app.settings->path().parent_path());
      test_support::write_file(desktop.app.settings->path().parent_path(), "not a folder");
    } else if (!c.failing.empty()) {
      // Each step name goes to both fakes, so the table needs no column saying which fake performs
      // it.
      desktop.tray->refusals.refuse(c.failing, "step failed");
      desktop.login->refusals.refuse(c.failing, "step failed");
    }
    // Asks for all three switches on, so every step has something to change.
    Status saved = save_desktop_preferences(desktop.app, true, true, true);
    EXPECT_EQ(saved.has_value(), c.failing.empty()) << c.failing;
    // A failed write carries the filesystem's text, so only the injected refusals are compared by
    // text.
    if (!c.failing.empty() && c.failing != "save") {
      EXPECT_EQ(saved.error(), "step failed");
    }
    EXPECT_EQ(desktop.login->enabled, c.login_changed) << c.failing;
    EXPECT_EQ(desktop.tray->visible(), c.icon_shown) << c.failing;
    // The live mode changes only when the whole save succeeded, in step with the stored value.
    EXPECT_EQ(desktop.app.background_mode->load(), c.stored) << c.failing;
    EXPECT_EQ(settings::is_on(desktop.store(), settings::kBackground), c.stored) << c.failing;
    EXPECT_EQ(settings::desktop_setup_complete(desktop.store()), c.stored) << c.failing;
    // A failed save must not even create the completion key.
    EXPECT_EQ(desktop.store().get(settings::kDesktopSetupComplete).has_value(), c.stored)
        << c.failing;
  }
}

// A save with the last argument true writes version 1. A later save with false clears the stored
// completion flag but keeps the version, and the preferences still read as complete because they
// go by the version.
TEST(SavePreferences, SetupVersionStaysOnceSetUp) {
  Desktop desktop;
  ASSERT_TRUE(save_desktop_preferences(desktop.app, false, false, true).has_value());
  ASSERT_TRUE(save_desktop_preferences(desktop.app, false, false, false).has_value());
  auto stored = nlohmann::json::parse(desktop.file());
  EXPECT_EQ(stored["desktopSetupComplete"], false);
  EXPECT_EQ(stored["desktopSetupVersion"], 1);
  EXPECT_TRUE(desktop_preferences(desktop.app)->setup_complete);
}

// Switching on asks the server. A grant stores true, posts one greeting and answers true. A
// refusal still stores true, answers false and opens the system settings once, and a failure to
// open them becomes the error. A failed question or a failed greeting stores nothing and passes
// the error on. Switching off stores false without a greeting.
TEST(Notifications, SetNotificationsStoresTheChoiceAndOpensSettingsWhenRefused) {
  struct Case {
    std::string name;
    bool enabled;
    Result<bool> authorization;
    std::string post_failure;
    std::string opener_failure;
    Result<bool> expected;
    nlohmann::json stored;  // null: nothing stored
    int greetings;
    int settings_opened;
  };
  const Case cases[] = {
      {"granted", true, true, "", "", true, true, 1, 0},
      {"no server", true, false, "", "", false, true, 0, 1},
      {"settings fail", true, false, "", "cannot start",
       Result<bool>(fail(std::string("cannot start"))), true, 0, 1},
      {"question fails", true, Result<bool>(fail(std::string("bus gone"))), "", "",
       Result<bool>(fail(std::string("bus gone"))), false, 0, 0},
      {"post fails", true, true, "server crashed", "",
       Result<bool>(fail(std::string("server crashed"))), false, 0, 0},
      {"off", false, true, "", "", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    Desktop desktop;
    desktop.notifier->set_authorization(c.authorization);
    desktop.notifier->set_post_failure(c.post_failure);
    desktop.opener->failure = c.opener_failure;
    Result<bool> answer = set_notifications(desktop.app, c.enabled);
    EXPECT_EQ(answer, c.expected) << c.name;
    auto stored = desktop.store().get(settings::kNotifications);
    // Turns the optional stored value into JSON, with null when absent, so the table compares a
    // single type.
    EXPECT_EQ(stored ? nlohmann::json(*stored) : nlohmann::json(nullptr), c.stored) << c.name;
    auto posted = desktop.notifier->posted();
    EXPECT_EQ(posted.size(), static_cast<std::size_t>(c.greetings)) << c.name;
    for (const auto& greeting : posted) {
      EXPECT_EQ(greeting.title, "Mivra is ready");
      EXPECT_EQ(greeting.body, "We'll let you know when your clips are ready.");
      EXPECT_FALSE(greeting.sound);
    }
    EXPECT_EQ(desktop.opener->opened, c.settings_opened) << c.name;
    // Comparing the JSON with true matches only a stored boolean true, so in these rows the switch
    // follows the store.
    EXPECT_EQ(notifications_enabled(desktop.app), c.stored == true) << c.name;
  }
}

// A failed question counts as answered "off" (the set-up lets the user go on),
// so the preferences read back afterwards say decided and off; a choice
// stored before stays as it was.
TEST(Notifications, AFailedRequestReadsBackAsDecidedAndOff) {
  // Both ways asking can fail: the question itself, or the greeting that follows a grant.
  struct Failure {
    std::string name;
    Result<bool> authorization;
    std::string post_failure;
  };
  const Failure failures[] = {
      {"question fails", Result<bool>(fail(std::string("bus gone"))), ""},
      {"greeting fails", true, "server crashed"},
  };
  // No stored choice, a stored false and a stored true, each saved to disk before the request.
  const std::optional<bool> befores[] = {std::nullopt, false, true};
  for (const Failure& f : failures) {
    for (const std::optional<bool> before : befores) {
      SCOPED_TRACE(f.name + ", stored before: " +
                   (before ? nlohmann::json(*before).dump() : std::string("nothing")));
      Desktop desktop;
      if (before) {
        desktop.store().set(settings::kNotifications, *before);
        ASSERT_TRUE(desktop.store().save().has_value());
      }
      desktop.notifier->set_authorization(f.authorization);
      desktop.notifier->set_post_failure(f.post_failure);
      EXPECT_FALSE(set_notifications(desktop.app, true).has_value());

      auto preferences = desktop_preferences(desktop.app);
      ASSERT_TRUE(preferences.has_value()) << preferences.error();
      // What must be on disk afterwards: the earlier choice, or false when there was none.
      const bool stored = before.value_or(false);
      EXPECT_TRUE(preferences->notification_decided);
      // Stored on, the switch follows the server, which the greeting's failure
      // does not answer for.
      if (!stored) {
        EXPECT_FALSE(preferences->notifications);
      }
      // On disk, not only in this process's copy.
      const auto on_disk = nlohmann::json::parse(desktop.file(), nullptr, false);
      ASSERT_TRUE(on_disk.is_object()) << desktop.file();
      // A missing key reads as null and so fails against the expected boolean.
      EXPECT_EQ(on_disk.value("notifications", nlohmann::json()), nlohmann::json(stored));
    }
  }
}

// ---- The XDG login item ------------------------------------------------------------

TEST(LoginItem, ExecNamesTheExecutableAndBackgroundWhateverThePathHolds) {
  // The real XDG login items, pointed at a temporary autostart folder.
  test_support::TempDir dir;
  auto items = platform::make_xdg_login_items(dir / "autostart");
  // Paths with spaces, quotes, a backtick, a dollar sign, a backslash and percent signs, which a
  // desktop entry's Exec line must escape; reading the line back must give the path unchanged.
  for (const std::string program : {"/opt/mivra/mivra", "/home/u/My Apps/Mivra.app/mivra",
                                    "/tmp/a\"b`c$d\\e%f'g/mivra", "/tmp/100% sure/mivra"}) {
    // Making an item writes nothing, so it starts disabled; enable writes the entry and disable
    // removes it.
    auto item = items->make({"Mivra", program, {"--background"}, "app.mivra.desktop"});
    ASSERT_TRUE(item.has_value()) << program;
    EXPECT_EQ((*item)->is_enabled(), false);
    ASSERT_TRUE((*item)->enable().has_value());
    EXPECT_EQ((*item)->is_enabled(), true);
    EXPECT_EQ(test_support::desktop_exec_arguments(dir / "autostart" / "Mivra.desktop"),
              (std::vector<std::string>{program, "--background"}))
        << program;
    ASSERT_TRUE((*item)->disable().has_value());
    EXPECT_EQ((*item)->is_enabled(), false);
    // Disabling an item that is already off succeeds.
    EXPECT_TRUE((*item)->disable().has_value());  // already off
  }
  // A newline, a tab or raw high bytes in the path are refused when the item is made, before
  // anything is written.
  for (const std::string bad : {"/tmp/new\nline/mivra", "/tmp/tab\there", "/tmp/\xff\xfe/mivra"}) {
    auto item = items->make({"Mivra", bad, {"--background"}, "app.mivra.desktop"});
    EXPECT_FALSE(item.has_value());
  }
  // After every enable was undone and every bad path refused, no entry file remains.
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "Mivra.desktop"));
}

// A plain file stands where the folder should be. Making the item still succeeds because it
// touches no disk; only enable fails, and it reports the system's non-empty error text.
TEST(LoginItem, EnableFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
  test_support::TempDir dir;
  test_support::write_file(dir / "autostart", "a file where the folder should be");
  auto item = platform::make_xdg_login_items(dir / "autostart")
                  ->make({"Mivra", "/opt/mivra/mivra", {"--background"}, "app.mivra.desktop"});
  ASSERT_TRUE(item.has_value());
  Status enabled = (*item)->enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_FALSE(enabled.error().empty());
}

}  // namespace
}  // namespace desktop_setup
