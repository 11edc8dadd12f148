// The desktop entry as a launcher uses it: the running application, asked to,
// writes its entry, icon and session bus service file into the user's data
// folder; starting the entry's Exec line reaches the running copy, and so does
// activating the entry through the bus, which starts Mivra when none runs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/screen.h"
#include "tests/support/app_process.h"
#include "tests/support/desktop_entry_reader.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kObjectPath = "/app/mivra/desktop";

// One variable of a process's environment; empty when it has none or is gone.
std::string environment_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return {};
}

// The running copies of Mivra that live in `home`, wherever they came from
// (a started bus service is not the bus's child: its parent leaves).
std::vector<pid_t> copies_in(const Home& home) {
  const auto binary = std::filesystem::canonical(MIVRA_APP_BINARY);
  const std::string data = home.environment().at("XDG_DATA_HOME");
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != binary || ec) continue;
    const auto pid = static_cast<pid_t>(std::stoi(name));
    if (environment_of(pid, "XDG_DATA_HOME") == data) found.push_back(pid);
  }
  return found;
}

// A session bus of the test's own, started with the home's environment, so it
// reads service files from the home's data folder as the user's bus reads
// ~/.local/share/dbus-1/services, and starts what it activates in that home.
class HomeBus {
 public:
  explicit HomeBus(const Home& home)
      : home_(home),
        address_("unix:path=" + (home.root() / "bus").string()),
        // What it starts gets its address from it, not from this environment.
        daemon_(home, {}, {"--session", "--nofork", "--address=" + address_},
                "/usr/bin/dbus-daemon") {
    wait_until(
        [&] {
          bus_ = g_dbus_connection_new_for_address_sync(
              address_.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr);
          return bus_ != nullptr;
        },
        20s);
  }
  ~HomeBus() {
    // A copy the bus started outlives the bus: end it with the test.
    for (pid_t started : started()) ::kill(started, SIGKILL);
    if (bus_) g_object_unref(bus_);
  }
  HomeBus(const HomeBus&) = delete;
  HomeBus& operator=(const HomeBus&) = delete;

  bool connected() const { return bus_ != nullptr; }
  // What a process started in the home needs to use this bus.
  std::map<std::string, std::string> environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  }

  bool has_owner(const std::string& name) {
    GVariant* reply = call_bus("NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // The process that owns `name`; none when nobody does.
  std::optional<pid_t> owner(const std::string& name) {
    GVariant* reply =
        call_bus("GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
  }

  // Activate as a launcher sends it for an entry with DBusActivatable=true,
  // the launch's startup id in its platform data; the bus starts the service
  // when nobody owns the name. True when the application answered.
  bool activate(const std::string& app_id, const std::string& startup_id,
                std::chrono::milliseconds limit) {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id",
                          g_variant_new_string(startup_id.c_str()));
    g_variant_builder_add(&data, "{sv}", "activation-token",
                          g_variant_new_string(startup_id.c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, app_id.c_str(), kObjectPath, "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &data), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(limit.count()), nullptr, &error);
    if (error) {
      ADD_FAILURE() << "Activate: " << error->message;
      g_error_free(error);
    }
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // The copies of Mivra in the home that this bus started.
  std::vector<pid_t> started() const {
    std::vector<pid_t> copies = copies_in(home_);
    std::erase_if(copies, [&](pid_t pid) {
      // The bus names itself by its address and its id.
      return !environment_of(pid, "DBUS_STARTER_ADDRESS").starts_with(address_ + ",");
    });
    return copies;
  }

 private:
  GVariant* call_bus(const char* method, GVariant* parameters, const char* answer) {
    return g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  const Home& home_;
  std::string address_;
  AppProcess daemon_;
  GDBusConnection* bus_ = nullptr;
};

// Whether some copy ended the startup feedback of the launch `id`.
bool completed(StartupMessages& messages, const std::string& id) {
  return std::ranges::any_of(messages.read(), [&](const std::string& message) {
    return message.starts_with("remove:") && message.find("ID=\"" + id + "\"") != std::string::npos;
  });
}

std::map<std::string, std::string> joined(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// A home whose settings keep Mivra in the background: a copy started with
// "--background", as at login, stays hidden, so only a reopen shows its window.
class DesktopEntryLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(
        home.settings_file(),
        nlohmann::json{{"background", true}, {"desktopSetupVersion", 1}}.dump());
    ASSERT_TRUE(screen.open()) << "needs a display";
  }

  // The copy answers and its window exists, hidden.
  void comes_up_hidden() {
    ASSERT_TRUE(wait_until([&] { return answers_health(home); }, 30s));
    ASSERT_TRUE(wait_until([&] { return !screen.main_windows().empty(); }, 10s));
    EXPECT_TRUE(wait_until([&] { return !screen.main_shown(); }, 10s));
  }

  test_support::TempDir root;
  Home home{root.path(), free_port()};
  Screen screen;
};

TEST_F(DesktopEntryLaunch, AskedTheAppWritesItsEntryAndIconAndTheEntrysExecReopensIt) {
  AppProcess app(home, {{"MIVRA_REGISTER_DESKTOP", "1"}}, {"--background"});
  ASSERT_NO_FATAL_FAILURE(comes_up_hidden());

  const auto data = home.root() / "data";
  const auto entry = data / "applications" / (std::string(MIVRA_APP_ID) + ".desktop");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry); }, 30s))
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
  ASSERT_TRUE(wait_until([&] { return test_support::name_has_owner(MIVRA_APP_ID); }, 30s));
  ASSERT_FALSE(exec.empty());
  AppProcess launched(home, {}, std::vector<std::string>(exec.begin() + 1, exec.end()), exec[0]);
  EXPECT_EQ(launched.wait(30s), 0);
  EXPECT_TRUE(wait_until([&] { return screen.main_shown(); }, 20s))
      << "the running copy stayed hidden";

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// A launcher activates the entry through the bus: the running copy that
// registered shows its hidden window, and no second copy starts.
TEST_F(DesktopEntryLaunch, ActivatingTheEntryThroughTheBusShowsTheRunningCopy) {
  HomeBus bus(home);
  ASSERT_TRUE(bus.connected()) << "the test's own session bus never came up";

  AppProcess app(home, joined(bus.environment(), {{"MIVRA_REGISTER_DESKTOP", "1"}}),
                 {"--background"});
  ASSERT_NO_FATAL_FAILURE(comes_up_hidden());

  const auto data = home.root() / "data";
  const auto entry = data / "applications" / (std::string(MIVRA_APP_ID) + ".desktop");
  const auto service = data / "dbus-1/services" / (std::string(MIVRA_APP_ID) + ".service");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry); }, 30s))
      << "the entry never appeared";
  EXPECT_EQ(test_support::desktop_entry_value(entry, "DBusActivatable"), "true");
  EXPECT_EQ(test_support::bus_service_value(service, "Name"), MIVRA_APP_ID);
  EXPECT_EQ(test_support::bus_service_exec_arguments(service),
            std::vector<std::string>{std::filesystem::canonical(MIVRA_APP_BINARY).string()});

  ASSERT_TRUE(wait_until([&] { return bus.has_owner(MIVRA_APP_ID); }, 30s));
  EXPECT_EQ(bus.owner(MIVRA_APP_ID), app.pid());
  StartupMessages startup;
  EXPECT_TRUE(bus.activate(MIVRA_APP_ID, "test-launcher-1_TIME0", 30s));
  EXPECT_TRUE(wait_until([&] { return screen.main_shown(); }, 20s))
      << "the running copy stayed hidden";
  // The launch's startup feedback ends: the copy completed the launcher's id.
  EXPECT_TRUE(wait_until([&] { return completed(startup, "test-launcher-1_TIME0"); }, 10s))
      << "the launcher's startup id was never completed";
  // The running copy answered: no other copy started, none was refused.
  EXPECT_EQ(copies_in(home), std::vector<pid_t>{app.pid()});
  EXPECT_FALSE(std::filesystem::exists(home.dialog_log())) << read_text(home.dialog_log());
  EXPECT_EQ(bus.owner(MIVRA_APP_ID), app.pid());

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// With no copy running, activating the entry has the bus start Mivra from the
// service file the last copy wrote; the started copy answers the activation
// it was started for with its window.
TEST_F(DesktopEntryLaunch, ActivatingTheEntryWithNoCopyRunningStartsMivra) {
  HomeBus bus(home);
  ASSERT_TRUE(bus.connected()) << "the test's own session bus never came up";

  const auto service =
      home.root() / "data/dbus-1/services" / (std::string(MIVRA_APP_ID) + ".service");
  {
    AppProcess registering(home, joined(bus.environment(), {{"MIVRA_REGISTER_DESKTOP", "1"}}));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(service); }, 30s))
        << "the service file never appeared";
    ASSERT_TRUE(wait_until([&] { return bus.has_owner(MIVRA_APP_ID); }, 30s));
    registering.signal(SIGTERM);
    ASSERT_EQ(registering.wait(20s), 0);
  }
  ASSERT_TRUE(wait_until([&] { return !bus.has_owner(MIVRA_APP_ID); }, 10s));
  ASSERT_TRUE(wait_until([&] { return screen.main_windows().empty(); }, 10s));

  StartupMessages startup;
  EXPECT_TRUE(bus.activate(MIVRA_APP_ID, "test-launcher-2_TIME0", 90s));
  // Only the Activate it was started for carries this id.
  EXPECT_TRUE(wait_until([&] { return completed(startup, "test-launcher-2_TIME0"); }, 10s))
      << "the started copy never answered the launch";
  const std::vector<pid_t> started = bus.started();
  ASSERT_EQ(started.size(), 1u) << "the bus should have started one copy";
  EXPECT_EQ(copies_in(home), started);
  EXPECT_EQ(bus.owner(MIVRA_APP_ID), started[0]);
  EXPECT_TRUE(wait_until([&] { return screen.main_shown(); }, 20s))
      << "the started copy showed no window";
  EXPECT_TRUE(wait_until([&] { return answers_health(home); }, 30s));
  EXPECT_FALSE(std::filesystem::exists(home.dialog_log())) << read_text(home.dialog_log());

  ::kill(started[0], SIGTERM);
  EXPECT_TRUE(wait_until([&] { return !bus.has_owner(MIVRA_APP_ID); }, 20s));
  EXPECT_TRUE(wait_until([&] { return copies_in(home).empty(); }, 20s));
}

}  // namespace
}  // namespace app_test
