// The Linux notifier against a notification server on a session bus of the
// test's own (one that answers and one that hangs), and the GIO Trash in a
// temporary home.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/linux/notifier_dbus.h"
#include "platform/linux/trash_gio.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace {

// Long enough that only a stop can end a call to a server that hangs.
constexpr std::chrono::milliseconds kPatientLimit = std::chrono::minutes(10);
// The error text every call returns once stop() has run; the queue test below looks for the same
// words inside a log line.
constexpr std::string_view kStopped = "Mivra is closing";

// Authorisation follows whether a notification server owns its name on the private bus. With none,
// authorize() succeeds with false rather than failing, and status() agrees. Once the fake server
// is up, the same notifier answers true, so the answer is not fixed when the notifier is made.
TEST(DbusNotifier, AuthorisedOnlyWhileAServerAnswers) {
  // Declared first, so the bus is destroyed after the notifier and server declared below it.
  test_support::PrivateSessionBus bus;
  auto notifier = platform::make_dbus_notifier("Mivra");
  Result<bool> before = notifier->authorize();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);
  EXPECT_EQ(notifier->status(kPatientLimit), Result<bool>(false));

  // A server that reads body markup, as GNOME's does.
  test_support::FakeNotificationServer server({"body", "body-markup", "sound"});
  // If the server never took its bus name, every later expectation would be checking a missing
  // server.
  ASSERT_TRUE(server.owned());
  EXPECT_EQ(notifier->authorize(), Result<bool>(true));
  EXPECT_EQ(notifier->status(kPatientLimit), Result<bool>(true));
  // The same text goes in as summary and body: the summary arrives untouched, while the body is
  // escaped because the server lists body-markup. The third field, true here, asks for a sound.
  ASSERT_TRUE(
      notifier->post({"Tom & Jerry <b>", "Tom & Jerry <b>.mp4 is in your Mivra folder", true}));
  ASSERT_TRUE(notifier->post({"Clip failed", "Open Mivra to retry this clip", false}));
  const std::vector<test_support::ShownNotification> received = server.shown();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].summary, "Tom & Jerry <b>");
  // With body-markup advertised, the ampersand and the angle brackets in the body arrive as
  // entities, so the text is not read as a bold tag.
  EXPECT_EQ(received[0].body, "Tom &amp; Jerry &lt;b&gt;.mp4 is in your Mivra folder");
  EXPECT_TRUE(received[0].sound_named);
  // A post with sound on names a theme sound event and leaves the suppress hint unset.
  EXPECT_EQ(received[0].sound_name, "message-new-instant");
  EXPECT_FALSE(received[0].sound_suppressed);
  // With sound off, no sound name is sent and the suppress hint is set instead.
  EXPECT_FALSE(received[1].sound_named);
  EXPECT_TRUE(received[1].sound_suppressed);
  // Every notification carries the app name passed to make_dbus_notifier.
  for (const test_support::ShownNotification& shown : received) EXPECT_EQ(shown.app_name, "Mivra");
}

// Escaping depends on the server's capabilities: with only body listed, the same text arrives
// exactly as written. No authorize() call comes first, so post() alone has to find the server.
TEST(DbusNotifier, BodyLeftAsWrittenWhenTheServerReadsNoMarkup) {
  test_support::PrivateSessionBus bus;
  test_support::FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  auto notifier = platform::make_dbus_notifier("Mivra");
  ASSERT_TRUE(notifier->post({"Clip ready", "Tom & Jerry <b>.mp4 is in your Mivra folder", true}));
  const std::vector<test_support::ShownNotification> received = server.shown();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "Tom & Jerry <b>.mp4 is in your Mivra folder");
}

// Both calls block on a server that takes messages but never replies. With a ten-minute limit only
// stop() can end them, and both must return the stopped error rather than a timeout.
TEST(DbusNotifier, StopEndsCallsToAServerThatNeverAnswersAndRefusesLaterOnes) {
  test_support::PrivateSessionBus bus;
  test_support::FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  // From here the server keeps receiving calls but sends no reply.
  server.stop_answering();
  // The second argument is the per-call limit. kPatientLimit is long enough that a call which
  // returns must have been ended by stop().
  auto notifier = platform::make_dbus_notifier("Mivra", kPatientLimit);
  // Each call runs on its own thread because it blocks until stopped. The lambdas capture notifier
  // by reference, which holds because both futures are read below.
  auto asked = std::async(std::launch::async, [&] { return notifier->authorize(); });
  auto posted = std::async(std::launch::async, [&] {
    return notifier->post({"Clip ready", "a.mp4", true});
  });
  // Waits until the server has seen both calls unanswered, so stop() lands while they are in
  // flight, not before either started.
  ASSERT_TRUE(server.wait_for_unanswered(2));
  notifier->stop();

  const Result<bool> authorised = asked.get();
  ASSERT_FALSE(authorised);
  EXPECT_EQ(authorised.error(), kStopped);
  const Status post = posted.get();
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error(), kStopped);

  // Later calls fail without reaching the server.
  const Result<bool> again = notifier->authorize();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kStopped);
  // Once stopped, status() fails rather than answering false.
  EXPECT_FALSE(notifier->status(kPatientLimit));
  EXPECT_FALSE(notifier->post({"Clip failed", "b", false}));
}

// With a 50 ms limit, a silent server is handled differently per call: authorize() reads the
// timeout as no server and returns false, while post() fails with the bus's own error text, which
// must differ from the stopped text.
TEST(DbusNotifier, AServerThatNeverAnswersCostsEachCallItsLimit) {
  test_support::PrivateSessionBus bus;
  test_support::FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  server.stop_answering();
  auto notifier = platform::make_dbus_notifier("Mivra", std::chrono::milliseconds(50));
  // No answer in time is no server; a post that gets none fails with the bus's words.
  EXPECT_EQ(notifier->authorize(), Result<bool>(false));
  const Status post = notifier->post({"Clip ready", "a.mp4", true});
  ASSERT_FALSE(post);
  EXPECT_NE(post.error(), kStopped);
  EXPECT_FALSE(post.error().empty());
  EXPECT_TRUE(server.wait_for_unanswered(3));  // the question, the capabilities, the post
}

// close() must stop the notifier and wait for the queue's post thread. Enqueuing the job leads to
// a post that blocks on the silent server, and the log line is checked only after close() returns.
TEST(DbusNotifier, ClosingTheQueueEndsAndJoinsAPostTheServerHolds) {
  test_support::PrivateSessionBus bus;
  test_support::FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  server.stop_answering();
  jobs::testing::QueueFixture f;
  f.app.notifier = platform::make_dbus_notifier("Mivra", kPatientLimit);
  jobs::QueueOptions options = f.options();
  options.run_task = nullptr;  // the queue's own post threads
  jobs::testing::Gate processing;
  // The processor holds the job on a gate the test itself never opens, so the job is still running
  // when close() is called.
  f.processor->set([&](const models::CaptureBatch&, const std::filesystem::path&,
                       const jobs::BatchCallbacks&) -> jobs::testing::ProcessResult {
    (void)processing.wait();
    return jobs::testing::fail_with("stopped");
  });
  Result<jobs::JobQueue> queue = jobs::JobQueue::create(f.app, options);
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_TRUE(queue->enqueue_work(f.local("req-held"), std::nullopt));
  ASSERT_TRUE(server.wait_for_unanswered(1));  // the post asks whether a server answers

  // The post is still waiting on the server here. Without the notifier being stopped, it could
  // wait up to kPatientLimit.
  queue->close();
  // Joined: the post's failure is in the log once close() returns.
  EXPECT_NE(f.log().find("] notification failed: Mivra is closing\n"), std::string::npos)
      << f.log();
}

// Both a file and a non-empty folder leave their place and appear under the trash's files folder.
// The file gets an info entry containing a Path= line, and a path that does not exist fails with a
// non-empty message.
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
  // The trash is under the scoped home's data folder, so the test never touches the real user's
  // trash.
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
