// Routes, statuses, bodies and CORS headers, through a real listener.
#include <gtest/gtest.h>

#include <string>

#include "bridge/respond.h"
#include "fake_queue.h"
#include "store/base/json.h"
#include "tests/support/loopback_client.h"

namespace {

using bridge_test::Answer;
using bridge_test::FakeQueue;
using bridge_test::request;
using bridge_test::RunningBridge;

// Header lines end in CRLF, so they can be joined to send two Origin headers in one request.
constexpr const char* EXT = "chrome-extension://abcdefghijklmnop";
const std::string EXT_ORIGIN = std::string("Origin: ") + EXT + "\r\n";
const std::string WEB_ORIGIN = "Origin: https://example.com\r\n";

// Exact bodies as the bridge writes them, with keys in sorted order.
constexpr const char* HEALTH = R"({"data":{"product":"Mivra"},"ok":true})";
constexpr const char* NOT_FOUND = R"({"error":"Not found","ok":false})";
constexpr const char* ORIGIN_REQUIRED = R"({"error":"Extension origin required","ok":false})";

// One request and its expected answer. reply is the exact body, and empty for answers with no body
// such as 204 preflights and HEAD.
struct RouteCase {
  const char* name;
  std::string method;
  std::string target;
  std::string headers;
  std::string body;
  int status;
  std::string reply;
  std::optional<std::string> cors_origin;  // the three extra headers, with this origin
};

// Every answer, 403 and 404 included, carries the JSON content type. The three CORS headers appear
// together or not at all, and Allow-Origin echoes the given origin.
void expect_headers(const Answer& answer, const std::optional<std::string>& cors_origin) {
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  if (cors_origin) {
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), *cors_origin);
    EXPECT_EQ(answer.header("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  } else {
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_EQ(answer.header("Access-Control-Allow-Headers"), std::nullopt);
    EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), std::nullopt);
  }
}

TEST(BridgeRoutes, AnswerTable) {
  // A well-formed prefetch body, so the no-origin prefetch case is refused for its origin and not
  // for its shape.
  const std::string prefetch_ok = R"({"url":"https://youtu.be/abcdefghijk"})";
  // Only exact paths match: a trailing slash, a query, a case change or percent-encoding gives
  // 404. CORS headers follow the Origin header and not the route, so an extension origin gets them
  // even on 404, while a web page never does. Without an extension origin, POST to /jobs, /prepare
  // and /prefetch and the /jobs preflight get 403. /show answers 404 instead, not 403.
  const std::vector<RouteCase> cases = {
      {"health without origin", "GET", "/health", "", "", 200, HEALTH, std::nullopt},
      {"health from the extension", "GET", "/health", EXT_ORIGIN, "", 200, HEALTH, EXT},
      {"health from a web page", "GET", "/health", WEB_ORIGIN, "", 200, HEALTH, std::nullopt},
      {"health with trailing slash", "GET", "/health/", "", "", 404, NOT_FOUND, std::nullopt},
      {"health with a query", "GET", "/health?x=1", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"jobs list", "GET", "/jobs", "", "", 200, R"({"data":[],"ok":true})", std::nullopt},
      {"jobs with a query", "GET", "/jobs?all=1", "", "", 404, NOT_FOUND, std::nullopt},
      {"jobs in another case", "GET", "/Jobs", "", "", 404, NOT_FOUND, std::nullopt},
      {"percent-encoded path", "GET", "/heal%74h", "", "", 404, NOT_FOUND, std::nullopt},
      {"head of health", "HEAD", "/health", "", "", 404, "", std::nullopt},
      {"post health", "POST", "/health", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"put jobs", "PUT", "/jobs", EXT_ORIGIN, "{}", 404, NOT_FOUND, EXT},
      {"delete jobs", "DELETE", "/jobs", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"patch jobs", "PATCH", "/jobs", EXT_ORIGIN, "{}", 404, NOT_FOUND, EXT},
      {"trace", "TRACE", "/health", "", "", 404, NOT_FOUND, std::nullopt},
      {"unknown method", "FETCH", "/health", "", "", 404, NOT_FOUND, std::nullopt},
      {"unknown route", "GET", "/", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"post jobs without origin", "POST", "/jobs", "", "{}", 403, ORIGIN_REQUIRED, std::nullopt},
      {"post jobs from a page", "POST", "/jobs", WEB_ORIGIN, "{}", 403, ORIGIN_REQUIRED,
       std::nullopt},
      {"post prepare without origin", "POST", "/prepare", "", "{}", 403, ORIGIN_REQUIRED,
       std::nullopt},
      {"post prefetch without origin", "POST", "/prefetch", "", prefetch_ok, 403, ORIGIN_REQUIRED,
       std::nullopt},
      {"preflight jobs without origin", "OPTIONS", "/jobs", "", "", 403, ORIGIN_REQUIRED,
       std::nullopt},
      {"post show without origin", "POST", "/show", "", "", 404, NOT_FOUND, std::nullopt},
      {"preflight show without origin", "OPTIONS", "/show", "", "", 404, NOT_FOUND, std::nullopt},
      {"get show", "GET", "/show", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"preflight jobs", "OPTIONS", "/jobs", EXT_ORIGIN, "", 204, "", EXT},
      {"preflight show", "OPTIONS", "/show", EXT_ORIGIN, "", 204, "", EXT},
      {"preflight prepare", "OPTIONS", "/prepare", EXT_ORIGIN, "", 204, "", EXT},
      {"preflight prefetch", "OPTIONS", "/prefetch", EXT_ORIGIN, "", 204, "", EXT},
      {"preflight health", "OPTIONS", "/health", EXT_ORIGIN, "", 404, NOT_FOUND, EXT},
      {"show", "POST", "/show", EXT_ORIGIN, "", 200, R"({"data":{"shown":true},"ok":true})", EXT},
      {"prepare", "POST", "/prepare", EXT_ORIGIN, bridge_test::VALID_BATCH, 202,
       R"({"data":{"prepared":true},"ok":true})", EXT},
      {"prefetch", "POST", "/prefetch", EXT_ORIGIN, prefetch_ok, 202, R"({"ok":true})", EXT},
      {"prefetch of a number", "POST", "/prefetch", EXT_ORIGIN, R"({"url":5})", 400,
       R"({"ok":false})", EXT},
      {"prefetch of no JSON", "POST", "/prefetch", EXT_ORIGIN, "url=x", 400, R"({"ok":false})",
       EXT},
      {"bare extension scheme", "POST", "/show", "Origin: chrome-extension://\r\n", "", 200,
       R"({"data":{"shown":true},"ok":true})", "chrome-extension://"},
      {"scheme in another case", "POST", "/show", "Origin: Chrome-extension://abc\r\n", "", 404,
       NOT_FOUND, std::nullopt},
      {"scheme missing a slash", "POST", "/jobs", "Origin: chrome-extension:/abc\r\n", "{}", 403,
       ORIGIN_REQUIRED, std::nullopt},
      {"page origin first", "POST", "/jobs", WEB_ORIGIN + EXT_ORIGIN, "{}", 403, ORIGIN_REQUIRED,
       std::nullopt},
      {"extension origin first", "OPTIONS", "/jobs",
       EXT_ORIGIN + "Origin: chrome-extension://other\r\n", "", 204, "", EXT},
      {"header name in lower case", "OPTIONS", "/jobs", std::string("origin: ") + EXT + "\r\n", "",
       204, "", EXT},
  };
  // Each case gets a fresh queue and bridge, so no row sees another's effects; SCOPED_TRACE names
  // the failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQueue queue;
    RunningBridge bridge(queue);
    ASSERT_TRUE(bridge.ok());
    const Answer answer = request(bridge.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.reply);
    expect_headers(answer, c.cors_origin);
  }
}

// Requests refused for their origin or route must never reach the queue, even with a valid batch
// body. /show and HEAD are included, as are a trailing slash and PUT.
TEST(BridgeRoutes, RefusedRequestsLeaveTheQueueAlone) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"POST", "/jobs"}, {"POST", "/prepare"}, {"POST", "/prefetch"}, {"POST", "/show"},
      {"PUT", "/jobs"},  {"GET", "/jobs/"},    {"HEAD", "/jobs"},
  };
  for (const auto& [method, target] : refused) {
    SCOPED_TRACE(method + " " + target);
    FakeQueue queue;
    RunningBridge bridge(queue);
    ASSERT_TRUE(bridge.ok());
    request(bridge.port(), method, target, WEB_ORIGIN, bridge_test::VALID_BATCH);
    EXPECT_FALSE(queue.touched());
  }
}

// The handler rewrites the batch before it is enqueued and answers with the stored record. Its id
// comes from the queue, and every object's keys are in byte order.
TEST(BridgeRoutes, SubmissionIsStampedAndAnsweredWithTheRecordKeysSorted) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  const Answer answer =
      request(bridge.port(), "POST", "/jobs", EXT_ORIGIN, bridge_test::VALID_BATCH);
  EXPECT_EQ(answer.status, 202);
  ASSERT_EQ(queue.enqueued().size(), 1u);
  const models::CaptureBatch batch = queue.enqueued()[0];
  EXPECT_EQ(batch.request_id, "req-1");
  EXPECT_EQ(batch.capture_origin, "extension");  // sent as "desktop"
  EXPECT_EQ(batch.preset.quality_height, 720);   // sent as best available

  // The raw prefix pins the first two keys of data as they appear on the wire.
  ASSERT_TRUE(answer.body.starts_with(R"({"data":{"artifacts":[],"captureOrigin":"extension",)"))
      << answer.body;
  auto reply = json::parse(answer.body);
  ASSERT_TRUE(reply) << reply.error();
  const json::Node* data = reply->find("data");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->find("id"), nullptr);
  EXPECT_EQ(data->find("id")->text, "7");
  EXPECT_TRUE(answer.body.ends_with(R"(},"ok":true})"));
  // Every object's keys in ascending byte order.
  std::function<void(const json::Node&)> sorted = [&](const json::Node& node) {
    for (std::size_t i = 1; i < node.members.size(); ++i) {
      // Strictly less, so a duplicate key fails as well as a key out of order.
      EXPECT_LT(node.members[i - 1].key, node.members[i].key);
    }
    // Recursing through both object members and array items reaches nested objects at any depth.
    for (const auto& m : node.members) sorted(m.value);
    for (const auto& item : node.items) sorted(item);
  };
  sorted(*reply);
}

// A batch with a plain sourceUrl instead of a source object is still taken by /prepare. It becomes
// a source whose youtube() view has the url set and the title left empty.
TEST(BridgeRoutes, LegacySourceShapeIsAccepted) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  const std::string legacy =
      R"({"requestId":"req-2","sourceUrl":"https://youtu.be/abcdefghijk","outputMode":"separate",)"
      R"("preset":{"qualityHeight":480},"ranges":[]})";
  const Answer answer = request(bridge.port(), "POST", "/prepare", EXT_ORIGIN, legacy);
  EXPECT_EQ(answer.status, 202);
  ASSERT_EQ(queue.prepared().size(), 1u);
  const models::CaptureBatch prepared = queue.prepared()[0];
  const auto* youtube = prepared.source.youtube();
  ASSERT_NE(youtube, nullptr);
  EXPECT_EQ(youtube->url, "https://youtu.be/abcdefghijk");
  EXPECT_EQ(youtube->title, std::nullopt);
}

// Each failure's text is passed through unchanged as the error. Queue failures when listing or
// showing give 500, while batch refusals and body decoding errors give 400.
TEST(BridgeRoutes, FailuresCarryTheirTexts) {
  struct FailureCase {
    const char* name;
    std::string method, target, body;
    std::function<void(FakeQueue&)> arrange;
    int status;
    std::string reply;
  };
  const std::string cancelled =
      "This request was cancelled. Reload this YouTube tab and select your cuts again.";
  const std::vector<FailureCase> cases = {
      {"job list fails", "GET", "/jobs", "",
       [](FakeQueue& q) { q.active_result = fail("database is locked"); }, 500,
       R"({"error":"database is locked","ok":false})"},
      {"window missing", "POST", "/show", "",
       [](FakeQueue& q) { q.show_error = "Mivra window is unavailable"; }, 500,
       R"({"error":"Mivra window is unavailable","ok":false})"},
      {"cancelled request", "POST", "/jobs", bridge_test::VALID_BATCH,
       [&](FakeQueue& q) { q.enqueue_error = cancelled; }, 400,
       R"({"error":")" + cancelled + R"(","ok":false})"},
      {"validation refuses", "POST", "/prepare", bridge_test::VALID_BATCH,
       [](FakeQueue& q) { q.prepare_error = "Use a valid YouTube URL"; }, 400,
       R"({"error":"Use a valid YouTube URL","ok":false})"},
      {"missing request id", "POST", "/jobs", "{}", [](FakeQueue&) {}, 400,
       R"({"error":"missing field `requestId`","ok":false})"},
      {"invalid UTF-8", "POST", "/jobs", "{\"requestId\":\"\xff\"}", [](FakeQueue&) {}, 400,
       R"({"error":"stream did not contain valid UTF-8","ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQueue queue;
    // Arranged before the bridge starts, so the queue already fails when the request arrives.
    c.arrange(queue);
    RunningBridge bridge(queue);
    ASSERT_TRUE(bridge.ok());
    // Every case sends the extension origin, so each refusal comes from the queue or the body and
    // not from the origin check.
    const Answer answer = request(bridge.port(), c.method, c.target, EXT_ORIGIN, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.reply);
    expect_headers(answer, EXT);
  }
}

TEST(BridgeRoutes, MalformedJsonNamesItsPlace) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  const Answer answer = request(bridge.port(), "POST", "/jobs", EXT_ORIGIN, "{\"requestId\": }");
  EXPECT_EQ(answer.status, 400);
  // Only the position wording is checked, since the column depends on where the parser stops.
  EXPECT_NE(answer.body.find("at line 1 column"), std::string::npos) << answer.body;
  EXPECT_TRUE(queue.enqueued().empty());
}

TEST(BridgeRoutes, PrefetchHandsTheLinkOver) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  request(bridge.port(), "POST", "/prefetch", EXT_ORIGIN, R"({"url":"https://youtu.be/x"})");
  // The url string reaches the queue unchanged.
  EXPECT_EQ(queue.prefetched(), std::vector<std::string>{"https://youtu.be/x"});
}

TEST(BridgeRoutes, EveryReplyClosesItsConnection) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  // Two requests on one connection: only the first is answered.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  // Both requests go out in one write on one connection.
  const std::string raw =
      "GET /health HTTP/1.1\r\n" + host + "\r\nGET /jobs HTTP/1.1\r\n" + host + "\r\n";
  const std::string answer = bridge_test::send_raw(bridge.port(), raw);
  EXPECT_EQ(bridge_test::parse_answer(answer).header("Connection"), "close");
  // Searching from offset 1 skips the first status line, so any later "HTTP/1.1" would mean a
  // second answer.
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos);
  // Zero calls show the queued GET /jobs never reached the handler.
  EXPECT_EQ(queue.active_calls(), 0);
}

TEST(BridgeRoutes, BodiesOverTheCapAreRefusedUnread) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  // One byte over kMaxBodyBytes is refused with 413 before the body is read.
  const std::string huge(bridge::kMaxBodyBytes + 1, ' ');
  const Answer answer = request(bridge.port(), "POST", "/jobs", EXT_ORIGIN, huge);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, R"({"error":"Request body is too large","ok":false})");
  expect_headers(answer, EXT);
  EXPECT_TRUE(queue.enqueued().empty());

  // A body at the cap is read and judged as JSON.
  const std::string at_cap(bridge::kMaxBodyBytes, ' ');
  const Answer judged = request(bridge.port(), "POST", "/jobs", EXT_ORIGIN, at_cap);
  EXPECT_EQ(judged.status, 400);
  // The bridge is still up.
  EXPECT_EQ(request(bridge.port(), "GET", "/health", "").status, 200);
}

}  // namespace

namespace {

// Three connections each promise a 100-byte body and send only one byte. The health request must
// still be answered, so waiting on one client's body does not block other clients.
TEST(BridgeRoutes, SlowClientsDoNotHoldOthersUp) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  // Clients that send half a request and then nothing.
  std::vector<int> stalled;
  for (int i = 0; i < 3; ++i) {
    const int fd = bridge_test::connect_loopback(bridge.port());
    ASSERT_GE(fd, 0);
    const std::string partial = "POST /jobs HTTP/1.1\r\nContent-Length: 100\r\n\r\n{";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    stalled.push_back(fd);
  }
  EXPECT_EQ(request(bridge.port(), "GET", "/health", "").body, HEALTH);
  // The half bodies never complete, so nothing is enqueued.
  for (int fd : stalled) ::close(fd);
  EXPECT_TRUE(queue.enqueued().empty());
}

}  // namespace
