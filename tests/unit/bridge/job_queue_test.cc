// The bridge in front of a real job queue (temporary home, real store, a
// processor that writes the clip files without cutting).
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "store/base/json.h"
#include "tests/support/job_queue_fixture.h"
#include "tests/support/loopback_client.h"

namespace {

using bridge_test::request;
using jobs::testing::QueueFixture;

// A raw header line ending in CRLF, which the request helper adds so the bridge sees an extension
// origin.
const std::string EXT_ORIGIN = "Origin: chrome-extension://abcdefghijklmnop\r\n";

// Serialises the fixture's local batch to canonical JSON with captureOrigin forced to desktop. The
// tests use this to see that the bridge replaces it with extension.
std::string local_batch(const QueueFixture& fixture, const std::string& request_id) {
  json::Value batch = models::to_value(fixture.local(request_id));
  batch["captureOrigin"] = "desktop";
  return json::write_canonical(batch);
}

// Returns 0 when the reply is not JSON or lacks data.id, a value that callers reject with
// ASSERT_NE.
std::uint64_t job_id(const bridge_test::Answer& answer) {
  auto reply = json::parse(answer.body);
  if (!reply || !reply->find("data") || !reply->find("data")->find("id")) return 0;
  return std::stoull(reply->find("data")->find("id")->text);
}

// Members are built in declaration order and destroyed in reverse. The bridge therefore stops
// before its queue port and the queue that port wraps are destroyed.
class BridgeWithQueue : public ::testing::Test {
 protected:
  QueueFixture fixture;
  jobs::JobQueue queue = fixture.start();
  std::unique_ptr<bridge::Queue> port = bridge::queue_of(queue);
  bridge_test::RunningBridge running{*port};
};

TEST_F(BridgeWithQueue, PostedLocalRequestBecomesACompletedJob) {
  ASSERT_TRUE(running.ok());
  const auto answer =
      request(running.port(), "POST", "/jobs", EXT_ORIGIN, local_batch(fixture, "bridge-local-1"));
  ASSERT_EQ(answer.status, 202) << answer.body;
  const std::uint64_t id = job_id(answer);
  ASSERT_NE(id, 0u);
  // The reply already carries the extension origin that the bridge set before enqueueing.
  EXPECT_NE(answer.body.find(R"("captureOrigin":"extension")"), std::string::npos);

  const models::JobRecord done = jobs::testing::wait_for(queue, id, models::JobStatus::Completed);
  EXPECT_EQ(done.batch.capture_origin, "extension");
  ASSERT_EQ(done.artifacts.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(done.artifacts[0].path));

  // The same request again answers the stored job.
  const auto again =
      request(running.port(), "POST", "/jobs", EXT_ORIGIN, local_batch(fixture, "bridge-local-1"));
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(job_id(again), id);
  // A completed job is no longer active.
  EXPECT_EQ(request(running.port(), "GET", "/jobs", "").body, R"({"data":[],"ok":true})");
}

TEST_F(BridgeWithQueue, CancelledRequestIsRefused) {
  ASSERT_TRUE(running.ok());
  jobs::testing::Gate gate;
  // The processor blocks on the gate and then fails, so the job is still running when it is
  // abandoned.
  fixture.processor->set([&](const auto&, const auto&, const auto&) {
    gate.wait();
    return jobs::testing::fail_with("stopped");
  });
  const auto first =
      request(running.port(), "POST", "/jobs", EXT_ORIGIN, local_batch(fixture, "bridge-cancel"));
  ASSERT_EQ(first.status, 202) << first.body;
  ASSERT_TRUE(queue.abandon(job_id(first)));
  // Posting the abandoned request id again is refused with a 400 instead of answering the stored
  // job.
  const auto again =
      request(running.port(), "POST", "/jobs", EXT_ORIGIN, local_batch(fixture, "bridge-cancel"));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(
      again.body,
      R"({"error":"This request was cancelled. Reload this YouTube tab and select your cuts again.","ok":false})");
  // Opening the gate lets the blocked worker return before the fixture is torn down.
  gate.open();
}

TEST_F(BridgeWithQueue, PrepareValidatesWithoutStoring) {
  ASSERT_TRUE(running.ok());
  models::CaptureBatch missing = fixture.local("bridge-prepare");
  // Points at a path inside the temporary home that is never created, so validation refuses it.
  missing.source = models::Source::Local{(fixture.home.root() / "gone.mp4").string(), "Gone"};
  const auto refused = request(running.port(), "POST", "/prepare", EXT_ORIGIN,
                               json::write_canonical(models::to_value(missing)));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"Choose an existing video file","ok":false})");

  const auto accepted = request(running.port(), "POST", "/prepare", EXT_ORIGIN,
                                local_batch(fixture, "bridge-prepare"));
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.body, R"({"data":{"prepared":true},"ok":true})");
  // Neither the refused nor the accepted prepare leaves a job in the store.
  auto jobs = queue.list();
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->empty());
}

TEST_F(BridgeWithQueue, ShowNeedsTheMainWindow) {
  ASSERT_TRUE(running.ok());
  // No main window is registered yet, so /show answers 500.
  const auto missing = request(running.port(), "POST", "/show", EXT_ORIGIN);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"Mivra window is unavailable","ok":false})");

  auto window = std::make_shared<platform::FakeWindow>();
  fixture.windows->put("main", window);
  const auto shown = request(running.port(), "POST", "/show", EXT_ORIGIN);
  EXPECT_EQ(shown.status, 200);
  // Showing asks the window to show, unminimize and take focus, in that order.
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

}  // namespace
