// The system tray icon as a desktop's tray host sees it: a fake
// org.kde.StatusNotifierWatcher on the session bus takes the registration,
// then the item's properties and its dbusmenu are read and used.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// The tray host's side: owns the watcher name and remembers who registered.
class FakeWatcher {
 public:
  // The constructor hands the bus service two callbacks: one for method calls, which returns null
  // for every method, and one for property reads. Both run while the app is registering, so they
  // share item_ under mutex_.
  FakeWatcher()
      : service_(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
            [this](const std::string& sender, const std::string& method, GVariant* parameters) {
              // Only item registration is recorded; a later registration overwrites the earlier
              // one, so item() gives the latest registrant, which is how the test notices the
              // second run.
              if (method == "RegisterStatusNotifierItem") {
                const gchar* service = nullptr;
                // "&s" borrows the string from parameters instead of copying it, so it is copied
                // into text before parameters can go away.
                g_variant_get(parameters, "(&s)", &service);
                std::string text = service ? service : "";
                std::lock_guard lock(mutex_);
                // The item names its object path, or its bus name for the default path.
                item_ = text.starts_with("/")
                            ? std::pair<std::string, std::string>{sender, text}
                            : std::pair<std::string, std::string>{text, "/StatusNotifierItem"};
              }
              return static_cast<GVariant*>(nullptr);
            },
            [this](const std::string& property) -> GVariant* {
              // The watcher always reports a host as present, so the item sees a tray to show in.
              if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
              if (property == "ProtocolVersion") return g_variant_new_int32(0);
              // Every other property name, RegisteredStatusNotifierItems included, gets the
              // registered bus name, or an empty list when nothing has registered yet.
              std::lock_guard lock(mutex_);
              const gchar* items[] = {item_.first.c_str(), nullptr};
              return g_variant_new_strv(items, item_.first.empty() ? 0 : 1);
            }) {}
  // False when the watcher name could not be taken, as happens with no session bus.
  bool owned() { return service_.owned(); }
  // Bus name and object path of the registered item; empty until then.
  std::pair<std::string, std::string> item() {
    std::lock_guard lock(mutex_);
    return item_;
  }

 private:
  std::mutex mutex_;
  std::pair<std::string, std::string> item_;
  test_support::FakeBusService service_;  // last: it calls back into the members above
};

// One call on the session bus from the test; null when it failed.
GVariant* call(const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  // The session connection is fetched and released on every call; errors are dropped, so any
  // failure shows only as a null reply.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  // The 5000 ms timeout bounds each call, and the reply type is left unchecked.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// Reads one StatusNotifierItem property through Properties.Get and unwraps the "(v)" reply. Only
// string or object-path values come back as text, so Status or IconName read as strings and Menu
// as its object path. Any other type, or a failed call, gives "".
std::string item_property(const std::pair<std::string, std::string>& item, const char* property) {
  GVariant* reply = call(item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The menu's items: label -> id.
std::map<std::string, int> menu_items(const std::string& name, const std::string& menu) {
  // Asks GetLayout for everything from the root (parent 0, depth -1, no property filter). Child 1
  // of the reply is the root node and its child 2 is the array of children. Each child is boxed in
  // a variant holding an id and a property dictionary. Only direct children are read; those
  // without a label are skipped, and with duplicate labels the last id wins.
  std::map<std::string, int> items;
  const gchar* none[] = {nullptr};
  GVariant* reply = call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none));
  if (!reply) return items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label) && label) items[label] = id;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

// Sends the dbusmenu "clicked" event for an item id, with int32 0 as data and 0 as timestamp; the
// reply, if any, is thrown away.
void click(const std::string& name, const std::string& menu, int id) {
  GVariant* reply = call(name, menu, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
}

// Counts fully opaque pixels by reading the fourth byte of each 4-byte pixel as alpha, stepping
// rows by the rowstride because rows may be padded. A 24x24 image has at most 576 such pixels.
// Returns -1 when the file will not load.
int opaque_pixels(const std::string& png) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!image) return -1;
  int count = 0;
  const int rows = gdk_pixbuf_get_height(image);
  const int columns = gdk_pixbuf_get_width(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) count += pixels[y * stride + x * 4 + 3] == 255;
  }
  g_object_unref(image);
  return count;
}

TEST(DesktopTray, IconFollowsBackgroundModeAndItsMenuOpensAndQuits) {
  FakeWatcher watcher;
  // The watcher name is taken before any app starts, so the app's registration reaches this fake.
  ASSERT_TRUE(watcher.owned()) << "needs a session bus";
  test_support::TempDir root;
  Home home(root.path(), free_port());

  // Background mode off: the icon exists but stays out of sight; "Quit Mivra" ends the run.
  {
    // First run, with default settings.
    AppProcess app(home);
    ASSERT_TRUE(wait_until([&] { return !watcher.item().first.empty(); }, 30s))
        << "the icon never registered";
    auto item = watcher.item();
    EXPECT_EQ(item_property(item, "Status"), "Passive");
    std::string menu = item_property(item, "Menu");
    auto items = menu_items(item.first, menu);
    // Exactly two entries: the open and quit items and nothing else.
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items.contains("Open Mivra"));
    ASSERT_TRUE(items.contains("Quit Mivra"));
    // Quitting from the menu must end the process with status 0 within 20 s.
    click(item.first, menu, items["Quit Mivra"]);
    EXPECT_EQ(app.wait(20s), 0);
  }

  // The page turns background mode on: the icon shows, drawn as the ring.
  const auto result = root / "page.json";
  // The page posts the new preferences to the app's IPC endpoint and returns the HTTP status and
  // body text.
  std::string script = R"JS(
    const answer = await fetch('/__ipc/save_desktop_preferences', {method: 'POST',
        body: JSON.stringify({background: true, launchAtLogin: false, setupComplete: true})});
    return [answer.status, await answer.text()];
  )JS";
  // The first run's bus name is kept; the wait below passes once the item's bus name differs from
  // it, that is, once the second run has registered.
  const std::string first = watcher.item().first;
  AppProcess app(home,
                 {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result.string()}});
  ASSERT_TRUE(wait_until([&] { return watcher.item().first != first; }, 30s));
  auto item = watcher.item();
  // The script's result is expected as status 200 with the body text "null".
  const auto saved = page_result(result, 60s);
  ASSERT_TRUE(saved) << "the page never ran the script";
  EXPECT_EQ(*saved, R"([200,"null"])");
  // Saving the preferences must turn the status Active; on failure the message shows the last
  // status read.
  EXPECT_TRUE(wait_until([&] { return item_property(item, "Status") == "Active"; }, 10s))
      << item_property(item, "Status");

  // A symbolic icon the host recolours, found in the theme folder it is given,
  // with a PNG beside it under the name GTK falls back to.
  std::string icon = item_property(item, "IconName");
  std::string theme = item_property(item, "IconThemePath");
  EXPECT_EQ(icon, "mivra-symbolic");
  EXPECT_EQ(read_text(theme + "/hicolor/scalable/apps/" + icon + ".svg"),
            read_text(MIVRA_SOURCE_DIR "/src/desktop_setup/icons/mivra-tray-symbolic.svg"));
  // The PNG must hold more than 150 opaque pixels; a file that fails to load gives -1 and fails as
  // well.
  std::string png = theme + "/hicolor/24x24/apps/mivra.png";
  EXPECT_GT(opaque_pixels(png), 150) << png;

  std::string menu = item_property(item, "Menu");
  auto items = menu_items(item.first, menu);
  ASSERT_TRUE(items.contains("Open Mivra"));
  // "Open Mivra" must not end the run: wait(1s) returning no value means the process is still
  // alive after a second.
  click(item.first, menu, items["Open Mivra"]);
  EXPECT_FALSE(app.wait(1s).has_value());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// The script turns notifications on and then reads the preferences, returning both answers. The
// test reads each answer as a [status, text] pair.
const std::string kNotificationsOn = std::string(kPageCallStatus) + R"JS(
  return {
    granted: await call('set_notifications', {enabled: true}),
    preferences: await call('desktop_preferences', {}),
  };
)JS";

// Both halves share one temp root but use separate homes, so settings from the first half cannot
// leak into the second.
TEST(DesktopNotifications, WithoutAServerTheSettingsAppStartsAndWithOneTheGreetingIsSilent) {
  test_support::TempDir root;
  // No server: the desktop's notification settings open, and are not waited for.
  {
    Home home(root / "none", free_port());
    // A fake gnome-control-center placed first on PATH writes its arguments to marks, then blocks
    // reading the gate FIFO. The page's answer arriving while it is still blocked shows that the
    // app does not wait for it.
    const auto bin = root / "bin";
    std::filesystem::create_directories(bin);
    const auto gate = root / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const auto marks = root / "marks";
    test_support::write_file(
        bin / "gnome-control-center",
        "#!/bin/sh\necho \"$*\" > '" + marks.string() + "'\nread line < '" + gate.string() + "'\n");
    // owner_all gives the execute bit the script needs to run.
    std::filesystem::permissions(bin / "gnome-control-center", std::filesystem::perms::owner_all);
    const auto result = root / "none.json";
    AppProcess app(home, {{"MIVRA_TEST_PAGE_SCRIPT", kNotificationsOn},
                          {"MIVRA_TEST_PAGE_RESULT", result.string()},
                          {"PATH", bin.string() + ":" + std::getenv("PATH")}});
    auto answer = page_json(result, 60s);
    ASSERT_FALSE(answer.is_null()) << "the page never ran the script";
    // With no server, turning notifications on answers 200 with "false", yet the choice counts as
    // decided.
    EXPECT_EQ(answer["granted"], nlohmann::json::array({200, "false"}));
    EXPECT_EQ(
        nlohmann::json::parse(answer["preferences"][1].get<std::string>())["notificationDecided"],
        true);
    // echo "$*" joins the arguments, so this proves the settings app was started with the single
    // argument "notifications".
    EXPECT_TRUE(wait_until([&] { return read_text(marks) == "notifications\n"; }, 10s));
    // Writing to the gate lets the fake's read return, so it exits before the app is stopped.
    std::ofstream(gate) << "done\n";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0);
  }
  // A server: the greeting goes out without sound, and notifications count as on.
  {
    // The fake server must own its name before the app starts, or the app finds no server.
    test_support::FakeNotificationServer server({"body"});
    ASSERT_TRUE(server.owned());
    Home home(root / "served", free_port());
    const auto result = root / "served.json";
    AppProcess app(home, {{"MIVRA_TEST_PAGE_SCRIPT", kNotificationsOn},
                          {"MIVRA_TEST_PAGE_RESULT", result.string()}});
    auto answer = page_json(result, 60s);
    ASSERT_FALSE(answer.is_null()) << "the page never ran the script";
    EXPECT_EQ(answer["granted"], nlohmann::json::array({200, "true"}));
    EXPECT_EQ(nlohmann::json::parse(answer["preferences"][1].get<std::string>())["notifications"],
              true);
    auto shown = server.shown();
    // Exactly one notification, the greeting, is expected.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Mivra is ready");
    EXPECT_EQ(shown[0].body, "We'll let you know when your clips are ready.");
    // Sound is suppressed, and no sound name is sent.
    EXPECT_TRUE(shown[0].sound_suppressed);
    EXPECT_FALSE(shown[0].sound_named);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0);
  }
}

}  // namespace
}  // namespace app_test
