/*
 * Tests the settings store: how values in the JSON settings file resolve to typed settings and
 * startup settings, how a SettingsFile handle gives out one shared SettingsStore per path, and how
 * saving writes the file. A handle keeps returning the same store even when threads open it at
 * once, and it tries again after a failed open. Saving creates missing folders, sets the file mode
 * to 0600, keeps unknown keys in their order and drops removed keys. A file that could not be
 * parsed stays byte for byte until a value actually changes.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/base/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using settings::SettingsFile;
using settings::SettingsStore;

// Writes content to file and opens a store on it. If opening fails, it records a test failure that
// carries the open error and returns nullptr, so callers can ASSERT on the pointer.
std::shared_ptr<SettingsStore> open_with(const std::filesystem::path& file,
                                         const std::string& content) {
  test_support::write_file(file, content);
  auto store = SettingsStore::open(file);
  EXPECT_TRUE(store.has_value()) << store.error();
  return store ? *store : nullptr;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular file with mode 0100600 yields 0600. A failed stat records a test failure.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SettingsResolution, Table) {
  test_support::ScopedHome home;
  // Expected output folder when the file gives none, or gives a value that is not a string: Clips
  // under the data folder.
  const std::string clips = (paths::data_dir() / "Clips").string();
  // Each row holds the raw file text, then the expected output folder, cookie browser,
  // notifications flag, setup-complete flag and preset height.
  struct Case {
    const char* file;
    std::string output_folder;
    const char* cookie_browser;
    bool notifications;
    bool setup_complete;
    std::optional<std::uint16_t> preset_height;
  };
  // A wrong-typed outputFolder falls back to Clips, but an empty string is kept. braveCookies
  // gives "brave" only as boolean true, and only when cookieBrowser is absent or null.
  // Notifications need boolean true. In these rows setup counts as complete only for the integer
  // 1, so 2, "1" and 1.0 fail. A qualityHeight of 99999 exceeds the uint16_t range and gives no
  // height, and so does a preset that is not an object.
  const Case cases[] = {
      {"{}", clips, "", false, false, std::nullopt},
      {R"({"outputFolder":"/media/clips","cookieBrowser":"firefox"})", "/media/clips", "firefox",
       false, false, std::nullopt},
      {R"({"outputFolder":""})", "", "", false, false, std::nullopt},
      {R"({"outputFolder":42,"cookieBrowser":null,"braveCookies":true})", clips, "brave", false,
       false, std::nullopt},
      {R"({"braveCookies":true})", clips, "brave", false, false, std::nullopt},
      {R"({"cookieBrowser":"","braveCookies":true})", clips, "", false, false, std::nullopt},
      {R"({"cookieBrowser":"none"})", clips, "none", false, false, std::nullopt},
      {R"({"braveCookies":"true"})", clips, "", false, false, std::nullopt},
      {R"({"notifications":true,"desktopSetupVersion":1})", clips, "", true, true, std::nullopt},
      {R"({"notifications":"true","desktopSetupVersion":2})", clips, "", false, false,
       std::nullopt},
      {R"({"notifications":false,"desktopSetupVersion":"1"})", clips, "", false, false,
       std::nullopt},
      {R"({"desktopSetupVersion":1.0})", clips, "", false, false, std::nullopt},
      {R"({"activePreset":{"qualityHeight":1080}})", clips, "", false, false, 1080},
      {R"({"activePreset":{"qualityHeight":99999}})", clips, "", false, false, std::nullopt},
      {R"({"activePreset":"best"})", clips, "", false, false, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case writes its own file in its own folder, so no case can see another case's values.
    const auto file = home.root() / ("case" + std::to_string(n++)) / "settings.json";
    auto store = open_with(file, c.file);
    ASSERT_TRUE(store);
    EXPECT_EQ(settings::output_folder(*store), c.output_folder) << c.file;
    EXPECT_EQ(settings::cookie_browser(*store), c.cookie_browser) << c.file;
    EXPECT_EQ(settings::is_on(*store, settings::kNotifications), c.notifications) << c.file;
    EXPECT_EQ(settings::desktop_setup_complete(*store), c.setup_complete) << c.file;
    EXPECT_EQ(settings::active_preset(*store).quality_height, c.preset_height) << c.file;
    // startup_settings reads through a SettingsFile handle and must agree with the store-based
    // getters for the output folder and the cookie browser.
    SettingsFile handle(file);
    const auto startup = settings::startup_settings(handle);
    EXPECT_EQ(startup.output_folder, c.output_folder);
    EXPECT_EQ(startup.cookie_browser, c.cookie_browser);
  }
}

TEST(SettingsFile, OneSharedStorePerHandle) {
  test_support::TempDir dir;
  // The handle's path comes out without the sub/.. detour, even though sub was never created.
  SettingsFile file(dir.path() / "sub" / ".." / "settings.json");
  EXPECT_EQ(file.path(), dir / "settings.json");
  // Two opens of one handle return the same shared store, so a value set through one is visible
  // through the other without saving.
  auto a = file.open();
  auto b = file.open();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->file(), dir / "settings.json");
  (*a)->set(settings::kBackground, true);
  EXPECT_EQ((*b)->get(settings::kBackground), json::Value(true));
  // A handle for a different path gets its own store, which holds none of the first store's
  // values.
  SettingsFile other_file(dir / "other.json");
  auto other = other_file.open();
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), a->get());
  EXPECT_EQ((*other)->get(settings::kBackground), std::nullopt);
}

TEST(SettingsFile, ThreadsOpeningAtOnceGetOneStore) {
  test_support::TempDir dir;
  SettingsFile file(dir / "settings.json");
  // Eight slots are filled by eight threads. The jthreads join when the inner scope ends, which is
  // before the comparison runs.
  std::vector<std::shared_ptr<SettingsStore>> opened(8);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : opened) threads.emplace_back([&file, &slot] { slot = file.open().value(); });
  }
  // Every thread must hold the very same shared_ptr, so concurrent first opens create exactly one
  // store.
  for (const auto& store : opened) EXPECT_EQ(store, opened.front());
}

TEST(SettingsFile, AFailedOpenIsTriedAgain) {
  test_support::TempDir dir;
  SettingsFile file(dir / "settings.json");
  // A directory standing where the file belongs makes open fail.
  std::filesystem::create_directories(file.path());  // a folder where the file should be
  EXPECT_FALSE(file.open().has_value());
  // The second open fails again by retrying, which shows the failure is not cached as a result.
  EXPECT_FALSE(file.open().has_value());

  // Once a real file replaces the directory, the next open succeeds, and later opens return that
  // same store.
  std::filesystem::remove(file.path());
  test_support::write_file(file.path(), R"({"background":true})");
  auto opened = file.open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(settings::is_on(**opened, settings::kBackground));
  EXPECT_EQ(file.open()->get(), opened->get());
}

TEST(SettingsStore, MissingFileSavesWithFolderAndMode0600) {
  test_support::TempDir dir;
  const auto file = dir / "app/data/settings.json";
  // A missing file is not an error: the store opens empty and nothing is created on disk until
  // save.
  auto store = SettingsStore::open(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get(settings::kOutputFolder), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));

  (*store)->set(settings::kInstallationToken, "secret-token");
  ASSERT_TRUE((*store)->save());
  // Save creates the app/data folders and writes the file with mode 0600.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(json::Value::parse(test_support::read_file(file)),
            json::Value::parse(R"({"installationToken":"secret-token"})"));
}

TEST(SettingsStore, SaveNarrowsAWiderExistingFile) {
  test_support::TempDir dir;
  const auto file = dir / "settings.json";
  auto store = open_with(file, R"({"installationToken":"t"})");
  ASSERT_TRUE(store);
  ::chmod(file.c_str(), 0644);
  store->set(settings::kInstallationId, "id-1");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SettingsStore, UnknownKeysAndOrderKept) {
  test_support::TempDir dir;
  const auto file = dir / "settings.json";
  // The unknown key zeta keeps its place and its nested order, and the newly set key is appended
  // at the end.
  auto store =
      open_with(file, R"({"zeta":{"b":[1,2],"a":null},"outputFolder":"/c","apiToken":"old"})");
  ASSERT_TRUE(store);
  store->set(settings::kNotifications, false);
  ASSERT_TRUE(store->save());
  // The result is compared as written text rather than as JSON values, so key order counts.
  const auto saved = json::parse_strict(test_support::read_file(file));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::write_text(*saved),
            R"({"zeta":{"b":[1,2],"a":null},"outputFolder":"/c","apiToken":"old",)"
            R"("notifications":false})");
}

TEST(SettingsStore, RemovedRegistrationKeysLeaveTheFile) {
  test_support::TempDir dir;
  const auto file = dir / "settings.json";
  auto store = open_with(file, R"({"installationToken":"t","installationId":"i","apiToken":"a",)"
                               R"("deviceProfileVersion":3,"background":true})");
  ASSERT_TRUE(store);
  for (auto key : {settings::kInstallationToken, settings::kInstallationId, settings::kApiToken,
                   settings::kDeviceProfileVersion})
    store->remove(key);
  // Removing a key that was never present is not an error.
  store->remove("neverThere");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::Value::parse(test_support::read_file(file)),
            json::Value::parse(R"({"background":true})"));
  // After removal, the text getter reports the key as absent.
  EXPECT_EQ(settings::text(*store, settings::kInstallationToken), std::nullopt);
}

TEST(SettingsStore, TornFileGivesDefaultsAndIsKeptUntilARealChange) {
  test_support::ScopedHome home;
  // Four inputs that do not parse as a settings object: text cut off mid-key, an array, an empty
  // file, and a byte in front of {}.
  for (const std::string torn : {R"({"outputFolder":"/c","cookieBro)", "[1,2]", "", "\xff{}"}) {
    test_support::TempDir dir;
    const auto file = dir / "settings.json";
    auto store = open_with(file, torn);
    ASSERT_TRUE(store);
    // Unparseable content yields defaults rather than an open failure.
    EXPECT_EQ(settings::output_folder(*store), settings::default_output_folder());
    EXPECT_EQ(settings::cookie_browser(*store), "");

    // A save with nothing changed leaves the original bytes untouched.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(test_support::read_file(file), torn) << "a save without changes kept the file";

    // The first real change rewrites the file with only the stored values, and the unparsed text
    // is discarded.
    store->set(settings::kNotifications, true);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(json::Value::parse(test_support::read_file(file)),
              json::Value::parse(R"({"notifications":true})"));
  }
}

TEST(SettingsStore, UnreadableFileFailsToOpenAndStartupTakesDefaults) {
  test_support::ScopedHome home;
  test_support::TempDir dir;
  const auto file = dir / "settings.json";
  // With a directory in place of the file, open fails with a non-empty error, yet startup_settings
  // still falls back to the defaults.
  std::filesystem::create_directories(file);  // a folder where the file should be
  auto store = SettingsStore::open(file);
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(store.error().empty());
  SettingsFile handle(file);
  const auto startup = settings::startup_settings(handle);
  EXPECT_EQ(startup.output_folder, settings::default_output_folder());
  EXPECT_EQ(startup.cookie_browser, "");
}

TEST(SettingsStore, DefaultFileLivesInTheApplicationFolder) {
  test_support::ScopedHome home;
  auto store = SettingsStore::open(paths::settings_file());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->file(), paths::settings_file());
  // The default settings file sits in a folder other than the data folder.
  EXPECT_NE((*store)->file().parent_path(), paths::data_dir());
}

}  // namespace
