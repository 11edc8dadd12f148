// The real application on the desktop: background launch, closing to the
// system tray icon, reopening from a second launch, the login item, and a
// self-update that restarts the same process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "tests/app/screen.h"
#include "tests/support/app_process.h"
#include "tests/support/desktop_entry_reader.h"
#include "tests/support/minisign_key.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

void write_settings(const Home& home, const nlohmann::json& settings) {
  test_support::write_file(home.settings_file(), settings.dump());
}

TEST(DesktopWindow, BackgroundLaunchHidesMainASecondLaunchShowsItAndClosingHidesIt) {
  test_support::TempDir root;
  Home home(root.path(), free_port());
  write_settings(home, {{"background", true}, {"desktopSetupVersion", 1}});
  Screen screen;
  ASSERT_TRUE(screen.open()) << "needs a display";

  AppProcess app(home, {}, {"--background"});
  ASSERT_TRUE(wait_until([&] { return answers_health(home); }, 30s));
  ASSERT_TRUE(wait_until([&] { return !screen.main_windows().empty(); }, 10s));
  EXPECT_TRUE(wait_until([&] { return !screen.main_shown(); }, 10s));
  // Its start ends with taking its name on the bus; a launch before that
  // finds nobody to ask (the health answer comes earlier).
  ASSERT_TRUE(wait_until([&] { return test_support::name_has_owner(MIVRA_APP_ID); }, 30s))
      << "the first copy never owned its name on the session bus";

  // A second launch asks the running copy to show itself, then is refused.
  AppProcess second(home);
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_TRUE(wait_until([&] { return screen.main_shown(); }, 20s))
      << "the first copy stayed hidden";

  // In background mode closing hides the window; the application keeps running.
  screen.close_main();
  EXPECT_TRUE(wait_until([&] { return !screen.main_shown(); }, 10s));
  EXPECT_FALSE(app.wait(1s).has_value());
  EXPECT_TRUE(answers_health(home));

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

TEST(DesktopWindow, WithoutBackgroundModeTheBackgroundArgumentShowsMainAndClosingQuits) {
  test_support::TempDir root;
  Home home(root.path(), free_port());
  Screen screen;
  ASSERT_TRUE(screen.open());
  AppProcess app(home, {}, {"--background"});
  ASSERT_TRUE(wait_until([&] { return answers_health(home); }, 30s));
  ASSERT_TRUE(wait_until([&] { return screen.main_shown(); }, 10s));
  screen.close_main();
  EXPECT_EQ(app.wait(20s), 0);
}

TEST(DesktopWindow, SavedPreferencesWriteTheLoginItemAndTheSettings) {
  test_support::TempDir root;
  Home home(root.path(), free_port());
  const auto result = root / "page.json";
  std::string script = std::string(kPageCallStatus) + R"JS(
    return {
      saved: await call('save_desktop_preferences',
                        {background: true, launchAtLogin: true, setupComplete: true}),
      preferences: await call('desktop_preferences', {}),
      off: await call('set_notifications', {enabled: false}),
      refused: await call('autostart.enable', {}),
      updates: await call('updater_enabled', {}),
      idle: await call('ensure_update_idle', {}),
    };
  )JS";
  AppProcess app(home,
                 {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result.string()}});
  auto answer = page_json(result, 60s);
  ASSERT_FALSE(answer.is_null()) << "the page never ran the script";
  EXPECT_EQ(answer["saved"], nlohmann::json::array({200, "null"}));
  EXPECT_EQ(
      answer["preferences"],
      nlohmann::json::array(
          {200,
           R"({"setupComplete":true,"background":true,"launchAtLogin":true,"notifications":false,"notificationDecided":false})"}));
  EXPECT_EQ(answer["off"], nlohmann::json::array({200, "false"}));
  EXPECT_EQ(answer["refused"][0], 403);
  EXPECT_EQ(answer["updates"], nlohmann::json::array({200, "false"}));  // no key in this build
  EXPECT_EQ(answer["idle"], nlohmann::json::array({200, "null"}));

  auto entry = home.root() / "config" / "autostart" / "Mivra.desktop";
  EXPECT_EQ(test_support::desktop_exec_arguments(entry),
            (std::vector<std::string>{std::filesystem::canonical(MIVRA_APP_BINARY).string(),
                                      "--background"}));
  auto settings = nlohmann::json::parse(read_text(home.settings_file()));
  EXPECT_EQ(settings["background"], true);
  EXPECT_EQ(settings["notifications"], false);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// ---- Self-update --------------------------------------------------------------------

// What the release script makes of this build as `version` in `out`: the
// bundle folder "Mivra" and the signed package. Answers the manifest's
// platform entry it wrote, or null when it failed.
nlohmann::json package_bundle(const std::string& version, const test_support::SigningKey& key,
                              const std::filesystem::path& out,
                              const std::filesystem::path& tools = {}) {
  std::string command = std::string("'") + MIVRA_PACKAGE_BUNDLE + "' --version '" + version +
                        "' '" + MIVRA_APP_BINARY + "' '" + key.secret_key().string() + "' '" +
                        out.string() + "'";
  if (!tools.empty()) command += " '" + tools.string() + "'";
  if (std::system((command + " > /dev/null").c_str()) != 0) return nullptr;
  auto entry = nlohmann::json::parse(read_text(out / "platform.json"), nullptr, false);
  return entry.is_discarded() ? nlohmann::json() : entry;
}

// The product API's update manifest (offered once) and the package, over
// loopback HTTPS. The package is the file in `folder` that the platform
// entry's address names; the entry is served with this server's address.
class UpdateServer {
 public:
  UpdateServer(const std::filesystem::path& ca_folder, const std::filesystem::path& folder,
               nlohmann::json entry)
      : ca_(test_support::make_test_ca(ca_folder, {"127.0.0.1"})),
        server_(ca_.server_cert.c_str(), ca_.server_key.c_str()),
        entry_(std::move(entry)) {
    const std::string url = entry_.value("url", "");
    const std::string name = url.substr(url.rfind('/') + 1);
    package_ = read_text(folder / name);
    server_.Get("/api/releases/update/", [this](const httplib::Request&, httplib::Response& res) {
      if (offered_++ > 0) {
        res.status = 204;
        return;
      }
      nlohmann::json manifest = {{"version", "1.2.0"},
                                 {"notes", "Faster cuts"},
                                 {"pub_date", "2026-12-01T00:00:00Z"},
                                 {"platforms", {{"linux-x86_64", entry_}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    server_.Get("/packages/" + name, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/gzip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    entry_["url"] = base() + "/packages/" + name;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca() const { return ca_.ca_cert; }

 private:
  test_support::TestCa ca_;
  httplib::SSLServer server_;
  nlohmann::json entry_;
  std::string package_;
  std::atomic<int> offered_ = 0;
  int port_ = 0;
  std::thread thread_;
};

TEST(DesktopWindow, SelfUpdateInstallsTheSignedBundleAndRestartsTheSameProcess) {
  test_support::TempDir root;
  Home home(root.path(), free_port());
  test_support::SigningKey key;
  ASSERT_TRUE(key.ok()) << "needs minisign";

  // The running copy lives in the bundle folder the release script assembles.
  ASSERT_FALSE(package_bundle(MIVRA_VERSION, key, root / "apps").is_null());
  const std::filesystem::path bundle = root / "apps" / "Mivra";
  // The next release, packed and signed by the same script: the same program
  // with a tool beside it.
  const std::filesystem::path tools = root / "tools";
  std::filesystem::create_directories(tools);
  test_support::write_file(tools / "deno", "#!/bin/sh\n");
  const nlohmann::json entry = package_bundle("1.2.0", key, root / "release", tools);
  ASSERT_TRUE(entry.is_object()) << "the release script failed";
  UpdateServer server(root / "ca", root / "release", entry);

  const auto result = root / "page.json";
  // After the restart the same script runs again and finds no further update.
  std::string script = std::string(kPageCallStatus) + R"JS(
    const found = await call('updater.check', {timeout: 10000});
    if (found[1] === 'null') return {restarted: true};
    const update = JSON.parse(found[1]);
    const download = await call('updater.download', {rid: update.rid});
    const idle = await call('ensure_update_idle', {});
    const install = await call('updater.install', {rid: update.rid, bytesRid: JSON.parse(download[1])});
    setTimeout(() => call('restart_app', {}), 1500);
    return {version: update.version, download: download[0], idle, install};
  )JS";
  AppProcess app(home,
                 {{"MIVRA_TEST_PAGE_SCRIPT", script},
                  {"MIVRA_TEST_PAGE_RESULT", result.string()},
                  {"MIVRA_API_BASE", server.base()},
                  {"MIVRA_TEST_CA", server.ca().string()},
                  {"MIVRA_UPDATE_PUBKEY", key.pubkey()}},
                 {}, bundle / "mivra");
  auto first = page_json(result, 90s);
  ASSERT_FALSE(first.is_null()) << "the page never ran the script";
  EXPECT_EQ(first["version"], "1.2.0") << first.dump();
  EXPECT_EQ(first["download"], 200) << first.dump();
  EXPECT_EQ(first["idle"], nlohmann::json::array({200, "null"}));
  EXPECT_EQ(first["install"], nlohmann::json::array({200, "null"}));
  EXPECT_EQ(read_text(bundle / ".mivra-bundle"), "1.2.0\n");
  EXPECT_EQ(read_text(bundle / "deno"), "#!/bin/sh\n");
  EXPECT_EQ(::access((bundle / "deno").c_str(), X_OK), 0) << "the tool lost its executable bit";
  std::filesystem::remove(result);

  auto second = page_json(result, 90s);
  EXPECT_EQ(second, nlohmann::json({{"restarted", true}})) << "no run after the restart";
  EXPECT_FALSE(app.wait(0ms).has_value()) << "the restart ended the process";
  EXPECT_TRUE(wait_until([&] { return answers_health(home); }, 20s));
  EXPECT_FALSE(std::filesystem::exists(home.dialog_log()) &&
               read_text(home.dialog_log()).find("already open") != std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(bundle.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mivra-update-"))
        << "staging left: " << entry.path();
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
