// The menu-bar icon as a desktop's tray host sees it: a fake
// org.kde.StatusNotifierWatcher on the session bus takes the registration,
// then the item's properties and its dbusmenu are read and used.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/app/app_process.h"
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
  FakeWatcher() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [this] { return owned_ || failed_; });
  }
  ~FakeWatcher() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Bus name and object path of the registered item; empty until then.
  std::pair<std::string, std::string> item() {
    std::lock_guard lock(mutex_);
    return item_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard lock(self->mutex_);
            // The item names its object path, or its bus name for the default path.
            std::string text = service ? service : "";
            self->item_ = text.starts_with("/")
                              ? std::pair<std::string, std::string>{sender, text}
                              : std::pair<std::string, std::string>{text, "/StatusNotifierItem"};
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
          auto* self = static_cast<FakeWatcher*>(data);
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          std::lock_guard lock(self->mutex_);
          const gchar* items[] = {self->item_.first.c_str(), nullptr};
          return g_variant_new_strv(items, self->item_.first.empty() ? 0 : 1);
        },
        nullptr,
        {}};
    bool ok = bus && node &&
              g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr) != 0;
    if (ok) {
      g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<FakeWatcher*>(data);
            std::lock_guard lock(self->mutex_);
            self->owned_ = true;
            self->ready_.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<FakeWatcher*>(data);
            std::lock_guard lock(self->mutex_);
            self->failed_ = true;
            self->ready_.notify_all();
          },
          this, nullptr);
    } else {
      std::lock_guard lock(mutex_);
      failed_ = true;
      ready_.notify_all();
    }
    g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  std::pair<std::string, std::string> item_;
};

// One call on the session bus from the test; null when it failed.
GVariant* call(const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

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

void click(const std::string& name, const std::string& menu, int id) {
  GVariant* reply = call(name, menu, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
}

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
  ASSERT_TRUE(watcher.owned()) << "needs a session bus";
  test_support::TempDir root;
  Home home(root.path(), free_port());

  // Background mode off: the icon exists but stays out of sight; "Quit Mivra" ends the run.
  {
    AppProcess app(home);
    ASSERT_TRUE(eventually([&] { return !watcher.item().first.empty(); }, 30s))
        << "the icon never registered";
    auto item = watcher.item();
    EXPECT_EQ(item_property(item, "Status"), "Passive");
    std::string menu = item_property(item, "Menu");
    auto items = menu_items(item.first, menu);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items.contains("Open Mivra"));
    ASSERT_TRUE(items.contains("Quit Mivra"));
    click(item.first, menu, items["Quit Mivra"]);
    EXPECT_EQ(app.wait(20s), 0);
  }

  // The page turns background mode on: the icon shows, drawn as the ring.
  const auto result = root / "page.json";
  std::string script = R"JS(
    const answer = await fetch('/__ipc/save_desktop_preferences', {method: 'POST',
        body: JSON.stringify({background: true, launchAtLogin: false, setupComplete: true})});
    return [answer.status, await answer.text()];
  )JS";
  const std::string first = watcher.item().first;
  AppProcess app(home,
                 {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result.string()}});
  ASSERT_TRUE(eventually([&] { return watcher.item().first != first; }, 30s));
  auto item = watcher.item();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(result); }, 60s));
  EXPECT_EQ(read_text(result), R"([200,"null"])");
  EXPECT_TRUE(eventually([&] { return item_property(item, "Status") == "Active"; }, 10s))
      << item_property(item, "Status");

  std::string icon = item_property(item, "IconName");
  std::string theme = item_property(item, "IconThemePath");
  std::string png = icon.starts_with("/") ? icon : theme + "/" + icon + ".png";
  EXPECT_EQ(opaque_pixels(png), 180) << png;

  std::string menu = item_property(item, "Menu");
  auto items = menu_items(item.first, menu);
  ASSERT_TRUE(items.contains("Open Mivra"));
  click(item.first, menu, items["Open Mivra"]);
  EXPECT_FALSE(app.wait(1s).has_value());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
