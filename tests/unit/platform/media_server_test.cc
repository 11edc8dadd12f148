// The loopback media server over a real socket: token, Host, methods, scope
// and byte ranges.
#include "platform/media_server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture serves one canonical home folder that holds a clip whose name contains a space, and puts
// a file beside that folder outside the scope. The origin passed to start is the one expected back
// in the CORS header.
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "home");
    test_support::write_file(root_ / "home" / "clip one.mp4", "0123456789");
    test_support::write_file(root_ / "outside.mp4", "secret");
    auto server = platform::MediaServer::start({(root_ / "home").string()}, "mivra://localhost");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    base_ = server_->base();
    // The token is the last path segment of the base URL.
    token_ = base_.substr(base_.rfind('/') + 1);
  }

  // Adds Connection: close to every request. A given host is sent so that the server's Host check
  // can be tested.
  bridge_test::Answer get(std::string_view method, const std::string& target,
                          const std::string& headers = "",
                          std::optional<std::string> host = std::nullopt) {
    return bridge_test::request(static_cast<std::uint16_t>(server_->port()), method, target,
                                headers + "Connection: close\r\n", {}, std::move(host));
  }

  test_support::TempDir dir_;
  fs::path root_;
  std::unique_ptr<platform::MediaServer> server_;
  std::string base_;
  std::string token_;
};

// 64 lowercase hex digits carry 256 bits.
TEST_F(MediaServerTest, BaseIsLoopbackWithA256BitToken) {
  EXPECT_EQ(base_, "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + token_);
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(MediaServerTest, AnswersRequestsByTheRules) {
  const std::string clip = "/" + token_ + (root_ / "home").string() + "/clip%20one.mp4";
  const std::string wrong_token = std::string(token_.size(), '0');
  struct Row {
    std::string method;
    std::string target;
    std::string headers;
    std::optional<std::string> host;
    int status;
    std::string body;
    std::string content_range;
  };
  const std::string port = std::to_string(server_->port());
  const Row rows[] = {
      {"GET", clip, "", std::nullopt, 200, "0123456789", ""},
      {"GET", clip + "?t=1", "", std::nullopt, 200, "0123456789", ""},
      {"HEAD", clip, "", std::nullopt, 200, "", ""},
      {"GET", clip, "Range: bytes=2-4\r\n", std::nullopt, 206, "234", "bytes 2-4/10"},
      {"GET", clip, "Range: bytes=-3\r\n", std::nullopt, 206, "789", "bytes 7-9/10"},
      {"GET", clip, "Range: bytes=10-\r\n", std::nullopt, 416, "", "bytes */10"},
      {"GET", "/" + wrong_token + (root_ / "home").string() + "/clip%20one.mp4", "", std::nullopt,
       403, "", ""},
      {"GET", "/" + token_.substr(1) + (root_ / "home").string() + "/clip%20one.mp4", "",
       std::nullopt, 403, "", ""},
      {"GET", clip, "", "localhost:" + port, 403, "", ""},
      {"GET", clip, "", "127.0.0.1", 403, "", ""},
      {"GET", clip, "", "evil.example:" + port, 403, "", ""},
      {"POST", clip, "", std::nullopt, 405, "", ""},
      {"GET", "/" + token_ + root_.string() + "/outside.mp4", "", std::nullopt, 403, "", ""},
      {"GET", "/" + token_ + (root_ / "home").string() + "/gone.mp4", "", std::nullopt, 404, "",
       ""},
      {"GET", "/" + token_, "", std::nullopt, 403, "", ""},
  };
  for (const auto& row : rows) {
    const auto answer = get(row.method, row.target, row.headers, row.host);
    EXPECT_EQ(answer.status, row.status) << row.method << " " << row.target << " " << row.headers;
    if (row.status == 200 || row.status == 206) {
      EXPECT_EQ(answer.body, row.body) << row.target;
      // Content-Type follows the .mp4 extension.
      EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
      EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "mivra://localhost");
    }
    if (row.method == "HEAD") {
      EXPECT_EQ(answer.header("Content-Length"), "10");
    }
    if (!row.content_range.empty()) {
      EXPECT_EQ(answer.header("Content-Range"), row.content_range) << row.headers;
    }
  }
}

}  // namespace
