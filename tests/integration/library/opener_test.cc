// Revealing a file through the freedesktop file manager interface on the
// session bus, with a stand-in file manager that records what it was asked.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/opener_gio.h"
#include "tests/support/session_bus.h"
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

// A stand-in file manager on the session bus that records what it was asked
// to show.
class FileManagerStandIn {
 public:
  bool owned() { return service_.owned(); }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  GVariant* show_items(GVariant* parameters) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) {
      std::lock_guard lock(mutex_);
      shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<std::string> shown_;
  test_support::FakeBusService service_{
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kInterface,
      [this](const std::string&, const std::string&, GVariant* parameters) {
        return show_items(parameters);
      },
      nullptr};  // last: it calls back into the members above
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
