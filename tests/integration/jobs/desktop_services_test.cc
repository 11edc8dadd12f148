// The Linux notifier against a notification server on the session bus, and
// the GIO Trash in a temporary home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/notifier_libnotify.h"
#include "platform/linux/trash_gio.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace {

bool session_bus() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

TEST(LibnotifyNotifier, AuthorisedOnlyWhileAServerAnswers) {
  if (!session_bus()) GTEST_SKIP() << "no session bus (the test suite runs under dbus-run-session)";
  auto notifier = platform::make_libnotify_notifier("Mivra");
  Result<bool> before = notifier->authorize();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);

  // A server that reads body markup, as GNOME's does.
  test_support::FakeNotificationServer server({"body", "body-markup", "sound"});
  ASSERT_TRUE(server.owned());
  EXPECT_EQ(notifier->authorize(), Result<bool>(true));
  ASSERT_TRUE(
      notifier->post({"Tom & Jerry <b>", "Tom & Jerry <b>.mp4 is in your Mivra folder", true}));
  ASSERT_TRUE(notifier->post({"Clip failed", "Open Mivra to retry this clip", false}));
  const std::vector<test_support::ShownNotification> received = server.shown();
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
