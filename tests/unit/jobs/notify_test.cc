/*
 * Checks notify and the settings check passed to it: a notification is posted only when the
 * settings file holds the JSON value true under the notifications key. Sound depends on the
 * request and on the main window's focus, and every failure goes to the log instead of being
 * returned. NotifyFixture wires a fake notifier, a fake window list holding one window called
 * main, and a settings file inside a scoped home, and runs each posting task on the calling
 * thread. The last tests check that the queue's close waits for a held post, and the file-name
 * text of a ready notice.
 */
#include "jobs/notify.h"

#include <gtest/gtest.h>

#include "desktop_setup/notifications.h"
#include "store/base/paths.h"
#include "store/settings.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/platform_fakes.h"
#include "tests/support/temp_dir.h"

namespace jobs {
namespace {

struct NotifyFixture {
  test_support::ScopedHome home;
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<platform::FakeWindows> windows = std::make_shared<platform::FakeWindows>();
  std::shared_ptr<platform::FakeWindow> window = std::make_shared<platform::FakeWindow>();
  platform::AppHandle app;

  NotifyFixture() {
    app.notifier = notifier;
    app.windows = windows;
    app.settings = std::make_shared<settings::SettingsFile>(home.root() / "settings.json");
    // Notifications start on, so each test turns them off only where it means to.
    set_notifications(true);
    windows->put("main", window);
  }
  // Through the application's one store of the file, as the interface changes it.
  void set_notifications(json::Value value) const {
    app.settings->open().value()->set(settings::kNotifications, std::move(value));
  }
  // Runs the posting task on the calling thread, so the test sees its effect at once.
  void send(std::string title, std::string body, bool sound) const {
    notify(app, desktop_setup::notifications_enabled, std::move(title), std::move(body), sound,
           [](std::function<void()> task) { task(); });
  }
  std::string log() const { return test_support::read_file(paths::log_file()); }
};

TEST(NotificationsEnabled, OnlyTheJsonValueTrue) {
  NotifyFixture f;
  // Only a JSON boolean true enables; the string true, the number 1 and null all read as off, as
  // does a missing key.
  const std::pair<json::Value, bool> cases[] = {
      {true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false},
  };
  for (const auto& [value, enabled] : cases) {
    f.set_notifications(value);
    EXPECT_EQ(desktop_setup::notifications_enabled(f.app), enabled) << value.dump();
  }
  f.app.settings->open().value()->remove(settings::kNotifications);
  EXPECT_FALSE(desktop_setup::notifications_enabled(f.app));
}

TEST(NotificationsEnabled, OffWhenTheFileIsTornOrMissing) {
  NotifyFixture f;
  // A torn file and a file that does not exist both read as off instead of failing.
  f.app.settings =
      std::make_shared<settings::SettingsFile>(f.home.root() / "torn" / "settings.json");
  test_support::write_file(f.app.settings->path(), R"({"notifications":tr)");
  EXPECT_FALSE(desktop_setup::notifications_enabled(f.app));
  f.app.settings =
      std::make_shared<settings::SettingsFile>(f.home.root() / "missing" / "settings.json");
  EXPECT_FALSE(desktop_setup::notifications_enabled(f.app));
}

TEST(Notify, NothingWhenTurnedOffAndNothingLogged) {
  NotifyFixture f;
  // The string true is not the boolean, so notifications are off: nothing is posted and nothing is
  // logged.
  f.set_notifications("true");
  f.send("Clip ready", "x", true);
  EXPECT_TRUE(f.notifier->posted().empty());
  EXPECT_EQ(f.log(), "");
}

TEST(Notify, SoundOnlyWhenWantedAndTheWindowIsNotFocused) {
  struct Case {
    const char* name;
    bool wanted;
    bool has_window;
    Result<bool> focused;
    bool sound;
  };
  // Sound needs a wanted sound and no focused main window. A failed focus query counts as not
  // focused, and with no main window nothing is focused, so both cases sound.
  const Case cases[] = {
      {"focused", true, true, true, false},
      {"not focused", true, true, false, true},
      {"focus question fails", true, true, std::unexpected<std::string>("gone"), true},
      {"no window (background mode)", true, false, true, true},
      {"submitted never has sound", false, true, false, false},
  };
  for (const Case& c : cases) {
    NotifyFixture f;
    f.window->set_focused(c.focused);
    if (!c.has_window) f.windows->clear();
    f.send("Clip ready", "a.mp4 is in your Mivra folder", c.wanted);
    ASSERT_EQ(f.notifier->posted().size(), 1u) << c.name;
    EXPECT_EQ(f.notifier->posted()[0].sound, c.sound) << c.name;
    EXPECT_EQ(f.notifier->posted()[0].title, "Clip ready");
    EXPECT_EQ(f.notifier->posted()[0].body, "a.mp4 is in your Mivra folder");
  }
}

TEST(Notify, FailuresReachOnlyTheLog) {
  NotifyFixture f;
  // Each failure kind leaves its own log line and posts nothing: a refused authorization, an
  // authorization error, and a rejected post after authorization was granted.
  f.notifier->set_authorization(false);
  f.send("t", "b", false);
  EXPECT_NE(f.log().find("] notifications are disabled in the system settings\n"),
            std::string::npos);
  f.notifier->set_authorization(std::unexpected<std::string>("no server"));
  f.send("t", "b", false);
  EXPECT_NE(f.log().find("] notification failed: no server\n"), std::string::npos);
  f.notifier->set_authorization(true);
  f.notifier->set_post_failure("rejected");
  f.send("t", "b", false);
  EXPECT_NE(f.log().find("] notification failed: rejected\n"), std::string::npos);
  EXPECT_TRUE(f.notifier->posted().empty());
}

TEST(Notify, TheQueueStopsTheNotifierAndWaitsForItsPostsWhenItCloses) {
  testing::QueueFixture f;
  QueueOptions options = f.options();
  options.run_task = nullptr;  // the queue's own post threads
  // Held posts keep the notifier busy while the queue's own post threads run them, so close must
  // wait on a real open post.
  f.notifier->hold_posts();
  Result<JobQueue> queue = JobQueue::create(f.app, options);
  ASSERT_TRUE(queue) << queue.error();
  // Admitting a job makes the queue post a notice, which the notifier then holds.
  ASSERT_TRUE(queue->enqueue_work(f.local("req-held"), std::nullopt));
  ASSERT_TRUE(f.notifier->wait_for_held_post());

  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::thread closing([&] {
    queue->close();
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  });
  // close() stops the notifier while the held post is still open.
  ASSERT_TRUE(f.notifier->wait_for_stop());
  {
    // While the post is held close() keeps waiting for it: it must not come
    // back in the meantime (the wait ends on its own only for a sound close).
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return closed; }));
  }
  // Released after the stop, the held post fails with notifier stopped and is logged, so nothing
  // is ever posted.
  f.notifier->release_posts();
  closing.join();
  EXPECT_NE(f.log().find("] notification failed: notifier stopped\n"), std::string::npos)
      << f.log();
  EXPECT_TRUE(f.notifier->posted().empty());
}

TEST(ReadyBody, NamesTheFile) {
  EXPECT_EQ(ready_body(std::filesystem::path("/home/u/Clips/My video/a-from-1-to-2.mp4")),
            "a-from-1-to-2.mp4 is in your Mivra folder");
  // A byte that is not valid UTF-8 comes out as the replacement character.
  EXPECT_EQ(ready_body(std::filesystem::path("/x/\xFF.mp4")),
            "\xEF\xBF\xBD.mp4 is in your Mivra folder");
  // No path, the root path and an empty path have no file name to show, so the general text is
  // used.
  EXPECT_EQ(ready_body(std::nullopt), "Your file is in the Mivra folder");
  EXPECT_EQ(ready_body(std::filesystem::path("/")), "Your file is in the Mivra folder");
  EXPECT_EQ(ready_body(std::filesystem::path("")), "Your file is in the Mivra folder");
}

}  // namespace
}  // namespace jobs
