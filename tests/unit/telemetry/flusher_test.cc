/*
 * Exercises the telemetry flusher, which uploads items queued in the store's outbox. One flush
 * pass checks the installation token once, then posts up to 100 pending items oldest first, each
 * carrying the token and its request id as headers. An item is removed only after an accepted
 * upload, and only if its payload was not replaced meanwhile; the pass stops at the first refusal
 * or failed connection. The class reached as OwnedFlusher runs passes on its own thread: at start,
 * on each wake(), and after context.flush_idle. Its stop() ends the thread even in the middle of a
 * request. The fixture's handlers let each test choose the upload status and the answer to
 * installation requests.
 */
#include "telemetry/flusher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>

#include "store/logger.h"
#include "tests/support/api_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/telemetry_fixture.h"
#include "tests/support/wait.h"

namespace telemetry {

// The fixture below takes the class's own name.
using OwnedFlusher = Flusher;

namespace {

using namespace std::chrono_literals;

// Paths the fixture serves: uploads go to UPLOAD, while token checks and registrations go to
// INSTALL.
constexpr const char* UPLOAD = "/api/cuts/v1/telemetry/";
constexpr const char* INSTALL = "/api/cuts/v1/install/";

// Formats ids such as req-007; the 7 characters and the terminator fit easily in buf.
std::string id(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "req-%03d", i);
  return buf;
}

json::Value payload(int i) {
  return json::Value{{"requestId", id(i)}, {"status", "completed"}, {"n", i}};
}

class Flusher : public test_support::TelemetryFixture {
 protected:
  // Every test starts with a stored token, so a pass normally makes one accepted check and no
  // registration.
  void SetUp() override {
    write_settings(R"({"installationToken":"tok-1","installationId":"inst-1"})");
    server.http().Post(INSTALL, [this](const httplib::Request& req, httplib::Response& res) {
      if (install) return install(req, res);
      res.status = 200;
    });
    server.http().Post(UPLOAD, [this](const httplib::Request& req, httplib::Response& res) {
      // Without an upload_status hook, every upload gets 201; with one, the hook picks the status
      // for each request id.
      res.status = upload_status ? upload_status(req.get_header_value("X-Mivra-Request-Id")) : 201;
    });
  }

  void queue(int from, int to) {
    // An ASSERT inside a void helper returns only from the helper, so the test keeps running after
    // a failed queue.
    for (int i = from; i < to; ++i) ASSERT_TRUE(store.queue_telemetry(id(i), payload(i)));
  }

  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    // Calling value() assumes the outbox read succeeds.
    const std::vector<database::PendingTelemetry> pending = store.pending_telemetry().value();
    for (const auto& p : pending) ids.push_back(p.request_id);
    return ids;
  }

  std::vector<std::string> uploaded_ids() {
    std::vector<std::string> ids;
    for (auto& r : server.requests_to(UPLOAD)) ids.push_back(r.header("X-Mivra-Request-Id"));
    return ids;
  }

  // Builds the client that flush needs, with kUploadTimeout in place of the context's time-out.
  ApiClient upload_client() {
    ApiConfig config = context.api;
    config.timeout = kUploadTimeout;
    return ApiClient::make(config).value();
  }

  std::function<int(const std::string&)> upload_status;
  std::function<void(const httplib::Request&, httplib::Response&)> install;
};

std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(id(i));
  return out;
}

TEST_F(Flusher, EmptyOutboxMakesNoRequestAtAll) {
  // With nothing queued, flush does not even check the token.
  flush(upload_client(), context, store);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Flusher, UploadsTheOldestHundredPerPass) {
  queue(0, 150);
  // 150 items take two passes. The first uploads ids 0 to 99 in queue order and the second uploads
  // the remaining 50.
  flush(upload_client(), context, store);
  EXPECT_EQ(uploaded_ids(), ids(0, 100));
  EXPECT_EQ(pending_ids(), ids(100, 150));

  flush(upload_client(), context, store);
  EXPECT_EQ(uploaded_ids().size(), 150u);
  EXPECT_TRUE(pending_ids().empty());
  // Each pass checks the token once, not once per item.
  EXPECT_EQ(server.requests_to(INSTALL).size(), 2u);  // one token check per pass
}

TEST_F(Flusher, UploadCarriesTokenRequestIdAndCanonicalPayload) {
  queue(7, 8);
  flush(upload_client(), context, store);
  auto uploads = server.requests_to(UPLOAD);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("X-Mivra-Installation"), "tok-1");
  EXPECT_EQ(uploads[0].header("X-Mivra-Request-Id"), "req-007");
  EXPECT_EQ(uploads[0].header("Content-Type"), "application/json");
  // The body is the stored payload written with sorted keys, not in the order payload() listed
  // them.
  EXPECT_EQ(uploads[0].body, R"({"n":7,"requestId":"req-007","status":"completed"})");
  auto check = server.requests_to(INSTALL);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].header("X-Mivra-Installation"), "tok-1");
}

TEST_F(Flusher, StopsAtTheFirstRefusalAndKeepsTheRestInOrder) {
  // req-002 is refused. req-000 and req-001 are removed, req-002 is sent but kept, and req-003
  // onward are never tried, so the outbox still holds ids 2 to 9 in order.
  upload_status = [](const std::string& request) { return request == "req-002" ? 500 : 200; };
  queue(0, 10);
  flush(upload_client(), context, store);
  EXPECT_EQ(uploaded_ids(), ids(0, 3));
  EXPECT_EQ(pending_ids(), ids(2, 10));
  // The refusal is logged with its request id and status.
  EXPECT_NE(log_text().find("] telemetry request=req-002 status=500\n"), std::string::npos)
      << log_text();
}

TEST_F(Flusher, OfflineKeepsEverythingAndLogsOnce) {
  context.api.base = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  queue(0, 3);
  flush(upload_client(), context, store);
  EXPECT_EQ(pending_ids(), ids(0, 3));
  const std::string log = log_text();
  EXPECT_NE(log.find("] telemetry offline; queued for retry\n"), std::string::npos) << log;
  // find equal to rfind means offline appears once: the pass stops at the first failed connection
  // instead of logging each item.
  EXPECT_EQ(log.find("offline"), log.rfind("offline"));
}

TEST_F(Flusher, PayloadReplacedDuringItsUploadStays) {
  const json::Value newer{{"requestId", "req-000"}, {"status", "failed"}};
  // While req-000 is being uploaded, its payload is replaced in the store. The accepted upload of
  // the older payload must not delete the newer one, while req-001 is removed as usual.
  upload_status = [&](const std::string& request) {
    if (request == "req-000") {
      EXPECT_TRUE(store.queue_telemetry("req-000", newer));
    }
    return 200;
  };
  queue(0, 2);
  flush(upload_client(), context, store);
  auto pending = store.pending_telemetry().value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].request_id, "req-000");
  EXPECT_EQ(pending[0].payload, newer);
}

TEST_F(Flusher, RefusedTokenRegistersBeforeUploading) {
  // A request with the installation header is a check and is refused; one without it is a
  // registration and returns tok-2, which the upload then uses.
  install = [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("X-Mivra-Installation")) {
      res.status = 401;
      return;
    }
    res.status = 201;
    res.set_content(R"({"token":"tok-2","id":"inst-2"})", "application/json");
  };
  queue(0, 1);
  flush(upload_client(), context, store);
  auto uploads = server.requests_to(UPLOAD);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("X-Mivra-Installation"), "tok-2");
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(Flusher, NoTokenKeepsTheItems) {
  write_settings("{}");
  // With no stored token and a failing registration, flush uploads nothing and keeps both items.
  install = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
  queue(0, 2);
  flush(upload_client(), context, store);
  EXPECT_TRUE(server.requests_to(UPLOAD).empty());
  EXPECT_EQ(pending_ids(), ids(0, 2));
}

// Waits for a condition the flusher thread brings about; fails after a generous bound.
bool eventually(const std::function<bool()>& condition) {
  return test_support::wait_until(condition, 20s);
}

TEST_F(Flusher, ThreadFlushesAtStartOnWakeUpAndEndsWhenStopped) {
  // An hour-long idle wait means only the start pass and the wake-up can empty the outbox during
  // the test.
  context.flush_idle = 1h;
  queue(0, 2);
  OwnedFlusher flusher(context, store);
  EXPECT_TRUE(eventually([&] { return pending_ids().empty(); }));

  queue(2, 4);
  // wake returns true while the thread is running.
  EXPECT_TRUE(flusher.wake());
  EXPECT_TRUE(eventually([&] { return pending_ids().empty(); }));
  EXPECT_EQ(uploaded_ids(), ids(0, 4));

  flusher.stop();  // returns once the thread has ended
  // After stop, wake returns false because no thread is left to wake.
  EXPECT_FALSE(flusher.wake());
}

TEST_F(Flusher, ThreadRunsAPassAfterTheIdleWait) {
  // With a short idle wait, a pass runs without any wake-up.
  context.flush_idle = 50ms;
  OwnedFlusher flusher(context, store);
  queue(0, 1);  // no wake-up sent
  EXPECT_TRUE(eventually([&] { return pending_ids().empty(); }));
  flusher.stop();
}

TEST_F(Flusher, WakeUpsDuringAPassEachLeadToOneMorePass) {
  context.flush_idle = 1h;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> uploads = 0;
  // The first upload blocks until released, so the three wakes arrive during that pass. Returning
  // 500 keeps the item, so every later pass uploads it again.
  upload_status = [&](const std::string&) {
    if (uploads++ == 0) {
      std::unique_lock lock(mutex);
      released_cv.wait(lock, [&] { return released; });
    }
    return 500;  // the item stays, so every pass uploads once
  };
  queue(0, 1);
  OwnedFlusher flusher(context, store);
  ASSERT_TRUE(eventually([&] { return uploads.load() == 1; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(flusher.wake());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  // Three wakes during one pass give exactly three more passes, four uploads in all, so wakes are
  // not merged; the count stays at four after stop.
  EXPECT_TRUE(eventually([&] { return uploads.load() == 4; }));
  flusher.stop();
  EXPECT_EQ(uploads.load(), 4);
}

TEST_F(Flusher, ThreadEndsAtOnceWhenItsClientCannotBeMade) {
  // A missing extra CA file makes the client fail to build. The thread then ends without sending
  // any request and leaves the item queued.
  context.api.extra_ca = server.folder() / "missing-ca.pem";
  queue(0, 1);
  OwnedFlusher flusher(context, store);
  // Ends on its own while its owner still holds it.
  EXPECT_TRUE(eventually([&] { return !flusher.wake(); }));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(pending_ids(), ids(0, 1));
}

// The API accepts and never answers, and the requests have no time-out the
// test could outlast: only the stop ends the pass.
TEST_F(Flusher, StopBreaksOffAPassThatWaitsOnASilentApiAndKeepsTheOutbox) {
  test_support::SilentListener silent;
  context.api.base = silent.origin();
  context.flush_idle = 1h;
  queue(0, 1);
  OwnedFlusher flusher(context, store, 24h);
  // Waits until the flusher's connection is open, so stop arrives while the pass is waiting for an
  // answer.
  EXPECT_TRUE(silent.wait_until_open(1));
  flusher.stop();
  EXPECT_FALSE(flusher.wake());
  // Exactly one connection was accepted, so stopping did not let the pass retry or move on.
  EXPECT_EQ(silent.accepted(), 1u);
  EXPECT_EQ(pending_ids(), ids(0, 1));  // uploaded by the next run
}

}  // namespace
}  // namespace telemetry
