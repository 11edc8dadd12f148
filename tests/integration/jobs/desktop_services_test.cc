// The Linux notifier against a notification server on the session bus, and
// the GIO Trash in a temporary home.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/notifier_libnotify.h"
#include "platform/linux/trash_gio.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* SERVER_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct Received {
  std::string summary;
  std::string body;
  bool sound_named = false;
  bool sound_suppressed = false;
};

// A notification server that reads body markup, as GNOME's does, and keeps
// what it was sent. It serves on a thread with a main loop of its own.
class FakeNotificationServer {
 public:
  FakeNotificationServer() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_ || failed_; });
  }
  ~FakeNotificationServer() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool running() const { return owned_; }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(SERVER_XML, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationServer::on_call, nullptr, nullptr, {}};
    const guint object = node ? g_dbus_connection_register_object(
                                    bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, this, nullptr, nullptr)
                              : 0;
    const guint name =
        object ? g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                                              G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &FakeNotificationServer::on_acquired,
                                              &FakeNotificationServer::on_lost, this, nullptr)
               : 0;
    if (!name) signal(false);
    if (error) g_error_free(error);
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void signal(bool owned) {
    std::lock_guard lock(mutex_);
    (owned ? owned_ : failed_) = true;
    ready_.notify_all();
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeNotificationServer*>(self)->signal(true);
  }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeNotificationServer*>(self)->signal(false);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", "body-markup", "sound", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "mivra", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary,
                    &body, nullptr, &hints, nullptr);
      Received received{summary, body, false, false};
      received.sound_named = g_variant_lookup(hints, "sound-name", "&s", nullptr);
      gboolean suppress = FALSE;
      received.sound_suppressed =
          g_variant_lookup(hints, "suppress-sound", "b", &suppress) && suppress;
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(received);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<Received> received_;
};

bool session_bus() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

TEST(LibnotifyNotifier, AuthorisedOnlyWhileAServerAnswers) {
  if (!session_bus()) GTEST_SKIP() << "no session bus (the test suite runs under dbus-run-session)";
  auto notifier = platform::make_libnotify_notifier("Mivra");
  Result<bool> before = notifier->authorize();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);

  FakeNotificationServer server;
  ASSERT_TRUE(server.running());
  EXPECT_EQ(notifier->authorize(), Result<bool>(true));
  ASSERT_TRUE(
      notifier->post({"Tom & Jerry <b>", "Tom & Jerry <b>.mp4 is in your Mivra folder", true}));
  ASSERT_TRUE(notifier->post({"Clip failed", "Open Mivra to retry this clip", false}));
  const std::vector<Received> received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].summary, "Tom & Jerry <b>");
  EXPECT_EQ(received[0].body, "Tom &amp; Jerry &lt;b&gt;.mp4 is in your Mivra folder");
  EXPECT_TRUE(received[0].sound_named);
  EXPECT_FALSE(received[0].sound_suppressed);
  EXPECT_FALSE(received[1].sound_named);
  EXPECT_TRUE(received[1].sound_suppressed);
}

TEST(GioTrash, MovesFilesAndFoldersWithTheirRestoreInformation) {
  test_support::ScopedHome home;
  const std::filesystem::path clip = home.root() / "Clips" / "a.mp4";
  const std::filesystem::path staging = home.root() / "Clips" / ".mivra-req";
  test_support::write_file(clip, "clip");
  test_support::write_file(staging / "publish.json", "[]");
  auto trash = platform::make_gio_trash();
  ASSERT_TRUE(trash->move_to_trash(clip));
  ASSERT_TRUE(trash->move_to_trash(staging));
  EXPECT_FALSE(std::filesystem::exists(clip));
  EXPECT_FALSE(std::filesystem::exists(staging));
  const std::filesystem::path bin = home.root() / "data" / "Trash";
  EXPECT_TRUE(std::filesystem::exists(bin / "files" / "a.mp4"));
  EXPECT_TRUE(std::filesystem::exists(bin / "files" / ".mivra-req" / "publish.json"));
  EXPECT_NE(test_support::read_file(bin / "info" / "a.mp4.trashinfo").find("Path="),
            std::string::npos);
  Status missing = trash->move_to_trash(home.root() / "nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
