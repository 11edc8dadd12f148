// Origin, Host, request readers and the extension's presence.
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge.h"
#include "bridge/respond.h"
#include "fake_queue.h"
#include "tests/support/loopback_client.h"

namespace {

using bridge_test::FakeQueue;
using bridge_test::RunningBridge;

// Sends GET /jobs with each Host value. Only loopback names are answered, with either no port or
// exactly the bridge's port, and names are compared without regard to case. The bare IPv6 form
// without brackets is refused.
TEST(BridgeHost, OnlyLoopbackNamesAreAnswered) {
  struct Case {
    std::string host;
    bool answered;
  };
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  const std::string port = std::to_string(bridge.port());
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:" + port, true},
      {"localhost", true},
      {"localhost:" + port, true},
      {"LocalHost", true},
      {"[::1]", true},
      {"[::1]:" + port, true},
      {"evil.example", false},
      {"evil.example:" + port, false},
      {"localhost.evil.example", false},
      {"127.0.0.1:1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:" + port + "0", false},
      {"127.0.0.2", true},  // any loopback address names this machine
      {"127.0.0.1.evil.example", false},
      {"::1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Resetting last_seen to 0 before each request shows whether that request alone marked the
    // extension as seen.
    bridge.presence().mark_seen(0);
    const auto answer = bridge_test::request(bridge.port(), "GET", "/jobs", "", "", c.host);
    if (c.answered) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_NE(bridge.presence().last_seen(), 0u);
    } else {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.body, R"({"error":"Not found","ok":false})");
      EXPECT_EQ(bridge.presence().last_seen(), 0u);  // no side effect
    }
  }
  // Eight of the cases are answered, and only answered requests reach active(). The count
  // therefore shows that refused hosts never reach the queue.
  EXPECT_EQ(queue.active_calls(), 8);
}

TEST(BridgeHost, MissingHostIsRefused) {
  const bridge::Headers none;
  // With no Host header there is nothing to match. With several, only the first is checked, so a
  // later loopback value cannot rescue a foreign one.
  EXPECT_FALSE(bridge::loopback_host(none, 43121));
  const bridge::Headers first_wins = {{"Host", "evil.example"}, {"Host", "localhost"}};
  EXPECT_FALSE(bridge::loopback_host(first_wins, 43121));
}

TEST(BridgeOrigin, FirstOriginHeaderDecides) {
  struct Case {
    bridge::Headers headers;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"Origin", "chrome-extension://"}}, "chrome-extension://"},
      {{{"Origin", "chrome-extension://abc/"}}, "chrome-extension://abc/"},
      {{{"ORIGIN", "chrome-extension://abc"}}, "chrome-extension://abc"},
      {{{"Origin", "chrome-extension:/"}}, std::nullopt},
      {{{"Origin", "CHROME-EXTENSION://abc"}}, std::nullopt},
      {{{"Origin", "moz-extension://abc"}}, std::nullopt},
      {{{"Origin", "https://a.example"}, {"Origin", "chrome-extension://abc"}}, std::nullopt},
      {{{"Host", "localhost"}, {"origin", "chrome-extension://x"}}, "chrome-extension://x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::extension_origin(c.headers), c.origin);
  }
}

// A link is read only from a JSON object whose url is a string of at most 1024 bytes. The document
// must end within the first 2048 bytes, and whitespace after it is ignored. Any other trailing
// bytes, or invalid UTF-8, refuse the body.
TEST(BridgeReaders, PrefetchBody) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> link;
  };
  const std::string long_link(1025, 'a');
  const std::string limit_link(1024, 'a');
  const std::vector<Case> cases = {
      {"link", R"({"url":"https://youtu.be/x"})", "https://youtu.be/x"},
      {"empty link", R"({"url":""})", ""},
      {"1024 bytes", R"({"url":")" + limit_link + "\"}", limit_link},
      {"1025 bytes", R"({"url":")" + long_link + "\"}", std::nullopt},
      {"number", R"({"url":5})", std::nullopt},
      {"missing", R"({"link":"x"})", std::nullopt},
      {"not an object", R"(["x"])", std::nullopt},
      {"not JSON", "url=x", std::nullopt},
      {"document runs past 2048 bytes", R"({"pad":")" + std::string(2100, 'p') + R"(","url":"x"})",
       std::nullopt},
      {"whole document inside 2048 bytes", R"({"url":"x"})" + std::string(4000, ' '), "x"},
      {"trailing bytes after the document", R"({"url":"x"}junk)", std::nullopt},
      {"invalid UTF-8", "{\"url\":\"\xc3\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::prefetch_link(c.body), c.link);
  }
}

// Without a source object, sourceUrl and the optional sourceTitle become a YouTube source. A batch
// with no captureOrigin reads as desktop.
TEST(BridgeReaders, LegacySourceKeys) {
  const std::string rest =
      R"("requestId":"r","outputMode":"separate","preset":{"qualityHeight":null},"ranges":[])";
  {
    auto batch = bridge::parse(R"({"sourceUrl":"https://youtu.be/x",)" + rest + "}");
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(batch->source.youtube());
    EXPECT_EQ(batch->source.youtube()->url, "https://youtu.be/x");
    EXPECT_EQ(batch->source.youtube()->title, std::nullopt);
    EXPECT_EQ(batch->capture_origin, "desktop");
  }
  {
    auto batch =
        bridge::parse(R"({"sourceUrl":"https://youtu.be/x","sourceTitle":"Clip",)" + rest + "}");
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->source.youtube()->title, "Clip");
  }
  {
    // A `source` present wins over the legacy keys.
    auto batch = bridge::parse(
        R"({"source":{"kind":"local","path":"/tmp/a.mp4","title":"A"},"sourceUrl":"https://youtu.be/x",)" +
        rest + "}");
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(batch->source.local());
    EXPECT_EQ(batch->source.local()->path, "/tmp/a.mp4");
  }
  {
    // Copied as it is: a number is then refused by the record reader.
    auto batch = bridge::parse(R"({"sourceUrl":5,)" + rest + "}");
    EXPECT_FALSE(batch);
  }
}

// A client counts as connected while now and last_seen are less than 6000 apart, so 1'005'999 is
// connected and 1'006'000 is not. A last_seen of 0 never counts, and a now earlier than last_seen
// still counts as connected.
TEST(BridgePresence, SixSecondWindow) {
  struct Case {
    std::uint64_t last_seen, now;
    bool connected;
  };
  const std::vector<Case> cases = {
      {0, 1'700'000'000'000, false},  // never seen
      {1'000'000, 1'000'000, true},  {1'000'000, 1'005'999, true},
      {1'000'000, 1'006'000, false}, {1'000'000, 999'000, true},  // clock went back
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::connected_at(c.last_seen, c.now), c.connected) << c.last_seen << " " << c.now;
  }
}

// Presence is marked by any request on a known route, with or without an extension origin, even
// when that route then fails. An unknown path such as /health/ does not mark it.
TEST(BridgePresence, HealthFromAnyClientCounts) {
  FakeQueue queue;
  RunningBridge bridge(queue);
  ASSERT_TRUE(bridge.ok());
  bridge.presence().mark_seen(0);
  EXPECT_FALSE(bridge.presence().connected());
  bridge_test::request(bridge.port(), "GET", "/health/", "");  // no route: no sign of life
  EXPECT_FALSE(bridge.presence().connected());
  bridge_test::request(bridge.port(), "GET", "/health", "");
  EXPECT_TRUE(bridge.presence().connected());

  // A failing job list still counts.
  bridge.presence().mark_seen(0);
  queue.active_result = fail("database is locked");
  // The job list answers 500, but the request has already been counted as a sign of life.
  EXPECT_EQ(bridge_test::request(bridge.port(), "GET", "/jobs", "").status, 500);
  EXPECT_TRUE(bridge.presence().connected());
}

}  // namespace
