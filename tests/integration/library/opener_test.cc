// Revealing a file through the freedesktop file manager interface on the
// session bus, with a stand-in file manager that records what it was asked.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/opener_gio.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)XML";

// Owns org.freedesktop.FileManager1 on a thread and main context of its own.
class FileManagerStandIn {
 public:
  FileManagerStandIn() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~FileManagerStandIn() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  enum class State { Starting, Owned, Failed };

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint owner = 0;
    if (bus) {
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            auto* stand_in = static_cast<FileManagerStandIn*>(self);
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri)) {
              std::lock_guard lock(stand_in->mutex_);
              stand_in->shown_.emplace_back(uri);
            }
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<FileManagerStandIn*>(self)->settle(State::Owned);
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<FileManagerStandIn*>(self)->settle(State::Failed);
          },
          this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_object_unref(bus);
    } else {
      settle(State::Failed);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  void settle(State state) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Starting || state == State::Failed) state_ = state;
    changed_.notify_all();
    if (state == State::Failed && loop_) g_main_loop_quit(loop_);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

TEST(GioOpenerTest, RevealAsksTheFileManagerForTheFilesUri) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  FileManagerStandIn file_manager;
  ASSERT_TRUE(file_manager.owned());
  test_support::TempDir dir;
  const std::string clip = (dir / "my clip #1.mp4").string();
  test_support::write_file(clip, "");
  auto opener = platform::make_gio_opener();
  ASSERT_TRUE(opener->reveal_file(clip));
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{platform::file_uri(clip)});
  EXPECT_TRUE(platform::file_uri(clip).ends_with("/my%20clip%20%231.mp4"));
}

}  // namespace
