/*
 * Drives fetch() against a local fixture MediaServer and checks both the result and what the
 * server received: the Range header, hits per path, retries, redirects, the size cap, timeouts and
 * cancellation. FetchTest sets MIVRA_MEDIA_RESOLVE and MIVRA_TEST_CA for each test through
 * ScopedEnv, so a media_client() made inside the test reaches this server under media host names.
 * get() builds a fresh client on every call. Faults queued with fail_next or fail_always shape the
 * server's next or every answer, and hits() lets a test count attempts after the call returns.
 */
#include <gtest/gtest.h>

#include <thread>

#include "media_server.h"
#include "processor/cancellation/cancellation.h"
#include "processor/fast/media_client.h"
#include "tests/support/temp_dir.h"

namespace processor::fast {
namespace {

using fast_fixture::Fault;
using fast_fixture::MediaServer;

// Makes a byte pattern that does not repeat every 256 bytes, so a span read from the wrong offset
// shows as a mismatch. Byte 0 is 0 and byte 256 is (33536 + 1) & 0xFF = 1.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return bytes;
}

class FetchTest : public testing::Test {
 protected:
  // Members are built in declaration order: dir_ exists before server_ uses its path, and server_
  // is up before the two ScopedEnv values read its resolve list and CA file. The 8,000,100-byte
  // source is just over the 8,000,000-byte cap tested below.
  FetchTest()
      : server_(dir_.path()),
        resolve_("MIVRA_MEDIA_RESOLVE", server_.resolve_list().c_str()),
        ca_("MIVRA_TEST_CA", server_.ca_file().c_str()) {
    server_.add("/v", pattern(8'000'100));
  }

  // Start and end are both inclusive, so get(100, 4195) asks for 4,096 bytes.
  ProcessResult<std::vector<std::uint8_t>> get(std::uint64_t start, std::uint64_t end,
                                               std::optional<std::string> agent = std::nullopt,
                                               const std::string& link_path = "/v",
                                               const MediaClientOptions& options = {}) {
    auto client = media_client(options);
    EXPECT_TRUE(client);
    return fetch(*client, server_.link(link_path), start, end, agent);
  }

  // Collapses a result into "success" or the error text, so either outcome can be compared with
  // EXPECT_EQ or printed when an ASSERT fails.
  std::string failure(const ProcessResult<std::vector<std::uint8_t>>& result) {
    return result ? std::string("success") : result.error().display();
  }

  test_support::TempDir dir_;
  MediaServer server_;
  test_support::ScopedEnv resolve_, ca_;
};

TEST_F(FetchTest, ReturnsExactlyTheSpanWithOnlyTheRangeHeader) {
  auto bytes = get(100, 4195);
  ASSERT_TRUE(bytes) << failure(bytes);
  const std::string& source = server_.bytes_of("/v");
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), source.substr(100, 4096));
  auto hits = server_.hits("/v");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].headers.at("range"), "bytes=100-4195");
  EXPECT_FALSE(hits[0].headers.contains("user-agent"));
  EXPECT_FALSE(hits[0].headers.contains("accept"));
}

TEST_F(FetchTest, SendsTheStreamsUserAgent) {
  ASSERT_TRUE(get(0, 9, "Fixture/1.0"));
  EXPECT_EQ(server_.hits("/v")[0].headers.at("user-agent"), "Fixture/1.0");
}

// The empty hit list at the end shows that no case sent a request. The cases are plain http to the
// media host, a foreign host, a host that only begins with the media domain, and a malformed
// bracketed host.
TEST_F(FetchTest, HostRuleRefusesBeforeSending) {
  auto client = media_client();
  ASSERT_TRUE(client);
  const std::string port = std::to_string(server_.port());
  const std::pair<std::string, std::string> cases[] = {
      {"http://" + std::string(fast_fixture::MEDIA_HOST) + ":" + port + "/v",
       "Unsupported media host"},
      {"https://" + std::string(fast_fixture::FOREIGN_HOST) + ":" + port + "/v",
       "Unsupported media host"},
      {"https://googlevideo.com.example.com:" + port + "/v", "Unsupported media host"},
      {"https://[::1/v", "Invalid media URL"},
  };
  for (const auto& [link, text] : cases) {
    auto result = fetch(*client, link, 0, 9, std::nullopt);
    ASSERT_FALSE(result) << link;
    EXPECT_EQ(result.error().display(), text) << link;
  }
  EXPECT_TRUE(server_.hits().empty());
}

struct StatusCase {
  std::vector<Fault> faults;
  std::string expected;  // "success" or the failure text
  std::size_t hits;
  ErrorKind kind = ErrorKind::Failed;  // of a failure
};

class FetchStatusTest : public FetchTest, public testing::WithParamInterface<StatusCase> {};

// The hit count separates retried answers from final ones. 429, 503 and a cross-domain 302 are
// tried three times in all. 403, 404, 416, a 200 to a ranged request and a body of the wrong
// length stop after one request.
TEST_P(FetchStatusTest, RetriesOnlyPassingStatuses) {
  for (const auto& fault : GetParam().faults) server_.fail_next("/v", fault);
  const auto result = get(0, 999);
  EXPECT_EQ(failure(result), GetParam().expected);
  if (!result) {
    EXPECT_EQ(result.error().kind(), GetParam().kind);
  }
  EXPECT_EQ(server_.hits("/v").size(), GetParam().hits);
}

// In the first row, 429 and 503 use two attempts and the third succeeds, giving three hits. In the
// last row, the two redirects and the answer after them make three requests for /v.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchStatusTest,
    testing::Values(
        StatusCase{{Fault::status_code(429), Fault::status_code(503)}, "success", 3},
        StatusCase{{Fault::status_code(503), Fault::status_code(503), Fault::status_code(503)},
                   "Media range HTTP 503",
                   3,
                   ErrorKind::Network},
        StatusCase{{Fault::status_code(429), Fault::status_code(429), Fault::status_code(429)},
                   "Media range HTTP 429",
                   3,
                   ErrorKind::Network},
        StatusCase{{Fault::status_code(403)}, "Media range HTTP 403", 1, ErrorKind::LinksRefused},
        StatusCase{{Fault::status_code(404)}, "Media range HTTP 404", 1},
        StatusCase{{Fault::status_code(416)}, "Media range HTTP 416", 1},
        StatusCase{{Fault::ignore_range()}, "Media range HTTP 200", 1},
        StatusCase{{Fault::short_body()}, "Incomplete media range", 1, ErrorKind::Incomplete},
        StatusCase{{Fault::long_body()}, "Incomplete media range", 1, ErrorKind::Incomplete},
        // A redirect to another domain is not followed; it comes back as its status.
        StatusCase{{Fault::redirect("https://media.example.com:{port}/v"),
                    Fault::redirect("https://media.example.com:{port}/v"),
                    Fault::redirect("https://media.example.com:{port}/v")},
                   "Media range HTTP 302",
                   3,
                   ErrorKind::LinksRefused},
        StatusCase{{Fault::redirect("http://rr2---sn-fixture.googlevideo.com:{port}/v"),
                    Fault::redirect("/v")},
                   "success",
                   3}));

TEST_F(FetchTest, FollowsTwoRedirectsInsideTheDomainButNotAThird) {
  server_.add("/hop1", "");
  server_.add("/hop2", "");
  server_.fail_always("/hop1",
                      Fault::redirect("https://rr2---sn-fixture.googlevideo.com:{port}/hop2"));
  server_.fail_always("/hop2",
                      Fault::redirect("https://rr3---sn-fixture.googlevideo.com:{port}/v", 307));
  auto bytes = get(0, 99, std::nullopt, "/hop1");
  ASSERT_TRUE(bytes) << failure(bytes);
  EXPECT_EQ(bytes->size(), 100u);
  EXPECT_EQ(server_.hits("/v")[0].host,
            std::string("rr3---sn-fixture.googlevideo.com:") + std::to_string(server_.port()));

  // Clearing the counters makes the counts below cover only the second fetch, where /v also
  // redirects and so becomes a third hop.
  server_.reset_counters();
  server_.fail_always("/v", Fault::redirect("https://rr1---sn-fixture.googlevideo.com:{port}/v"));
  EXPECT_EQ(failure(get(0, 99, std::nullopt, "/hop1")), "Media range HTTP 302");
  // Three attempts, each following two hops and stopping at the third answer.
  EXPECT_EQ(server_.hits("/hop1").size(), 3u);
  EXPECT_EQ(server_.hits("/v").size(), 3u);
}

// The cap applies to the requested span. 0 to 7,999,999 is exactly 8,000,000 bytes and passes,
// while 0 to 8,000,000 is one byte more. Both spans reach the server, and the over-cap answer is
// not retried.
TEST_F(FetchTest, SizeCapAndSpanChecksAfterTheAnswer) {
  auto capped = get(0, 7'999'999);
  ASSERT_TRUE(capped) << failure(capped);
  EXPECT_EQ(capped->size(), 8'000'000u);
  EXPECT_EQ(failure(get(0, 8'000'000)), "Media range exceeds cap");
  EXPECT_EQ(server_.hits("/v").size(), 2u);  // the over-cap span was asked for once
  // An end before the start is still sent, and the server's 416 becomes the error. This call comes
  // after the hit count, so the count does not include it.
  EXPECT_EQ(failure(get(10, 5)), "Media range HTTP 416");
}

TEST_F(FetchTest, TransportFailureAfterThreeAttempts) {
  auto client = media_client();
  ASSERT_TRUE(client);
  // A routed host whose port nobody listens on.
  test_support::ScopedEnv dead("MIVRA_MEDIA_RESOLVE", "rr9.googlevideo.com:1:127.0.0.1");
  // This client is made after the ScopedEnv above, so it routes the host to port 1 on the loopback
  // address, where the connection fails.
  auto dead_client = media_client();
  auto result = fetch(*dead_client, "https://rr9.googlevideo.com:1/v", 0, 9, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Media range request failed");
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
}

TEST_F(FetchTest, StallBeyondTheTimeOutIsAReadError) {
  // The server pauses 3,000 ms against a 700 ms timeout, so the read gives up with ETIMEDOUT and
  // reports an Io error rather than a Network one.
  server_.fail_next("/v", Fault::stall(std::chrono::milliseconds(3000)));
  auto result = get(0, 99'999, std::nullopt, "/v", {.timeout = std::chrono::milliseconds(700)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProcessError::Kind::Io);
  EXPECT_EQ(result.error(), ProcessError::io(ETIMEDOUT));
}

TEST_F(FetchTest, ShortStallStillSucceeds) {
  server_.fail_next("/v", Fault::stall(std::chrono::milliseconds(200)));
  EXPECT_EQ(failure(get(0, 99'999)), "success");
}

TEST_F(FetchTest, CancelledJobSendsNothing) {
  Cancellation job;
  job.cancel();
  auto result = job.enter([&] { return get(0, 9); });
  EXPECT_EQ(failure(result), "Download cancelled");
  EXPECT_TRUE(server_.hits().empty());
}

TEST_F(FetchTest, CancelWhileTheBodyDownloadsDiscardsIt) {
  server_.fail_next("/v", Fault::stall(std::chrono::milliseconds(800)));
  Cancellation job;
  bool stalled = false;
  // The canceller waits until the server reports that it is holding the answer, so the cancel
  // lands mid-body. The join before the checks makes stalled safe to read, and the single hit
  // shows a cancelled fetch is not retried.
  std::thread canceller([&] {
    stalled = server_.wait_for_stall(std::chrono::seconds(10));
    job.cancel();
  });
  auto result = job.enter([&] { return get(0, 99'999); });
  canceller.join();
  EXPECT_TRUE(stalled) << "the answer never paused";
  EXPECT_EQ(failure(result), "Download cancelled");
  EXPECT_EQ(server_.hits("/v").size(), 1u);
}

}  // namespace
}  // namespace processor::fast
