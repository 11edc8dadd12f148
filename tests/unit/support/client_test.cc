/*
 * Tests the support client end to end against the fixture's local test server. SetUp stores an
 * installation token and installs three handlers. The install endpoint answers check_status when
 * the installation header is present, and register_status plus a new token when it is absent. The
 * messages endpoint answers reply_status and reply_body for both POST and GET. Each test adjusts
 * those fields, calls send_support_message or support_messages, then checks the Result and the
 * requests the server recorded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/support.h"
#include "tests/support/telemetry_fixture.h"

namespace support {
namespace {

// The two endpoint paths; requests_to filters the recorded requests by path.
constexpr const char* MESSAGES = "/api/support/v1/messages/";
constexpr const char* INSTALL = "/api/cuts/v1/install/";

// A stored message in the form the server sends it, with snake_case keys that the client turns
// into camelCase.
const char* const STORED_MESSAGE =
    R"({"id":"m9","sender":"user","text":"hello","screenshot_url":null,"created_at":"2026-12-13T20:00:00Z"})";

class SupportClient : public test_support::TelemetryFixture {
 protected:
  void SetUp() override {
    write_settings(R"({"installationToken":"tok-1"})");
    server.http().Post(INSTALL, [this](const httplib::Request& req, httplib::Response& res) {
      // A request with the header is a token check; one without it is a registration, which also
      // receives a fresh token.
      res.status = req.has_header("X-Mivra-Installation") ? check_status : register_status;
      if (!req.has_header("X-Mivra-Installation"))
        res.set_content(R"({"token":"tok-new"})", "application/json");
    });
    server.http().Post(MESSAGES, [this](const httplib::Request&, httplib::Response& res) {
      res.status = reply_status;
      res.set_content(reply_body, "application/json");
    });
    server.http().Get(MESSAGES, [this](const httplib::Request&, httplib::Response& res) {
      res.status = reply_status;
      res.set_content(reply_body, "application/json");
    });
  }

  std::vector<test_support::RecordedRequest> message_requests() {
    return server.requests_to(MESSAGES);
  }

  // The handlers read these status and body values at request time, so a test can change them
  // between calls.
  int check_status = 200;
  int register_status = 201;
  int reply_status = 201;
  std::string reply_body = STORED_MESSAGE;
};

TEST_F(SupportClient, SendsTheTrimmedTextWithTheToken) {
  // The text is trimmed before it is sent, and the reply's snake_case keys come back as camelCase
  // through to_json.
  Result<SupportMessage> sent = send_support_message(context, "  hello \n", std::nullopt);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(
      json::write_text(to_json(*sent)),
      R"({"id":"m9","sender":"user","text":"hello","screenshotUrl":null,"createdAt":"2026-12-13T20:00:00Z"})");

  auto posts = message_requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("X-Mivra-Installation"), "tok-1");
  EXPECT_TRUE(posts[0].header("Content-Type").starts_with("multipart/form-data; boundary="));
  // The text travels as a single multipart field with no file name and no content type.
  ASSERT_EQ(posts[0].files.size(), 1u);
  const auto& text = posts[0].files.find("text")->second;
  EXPECT_EQ(text.content, "hello");
  EXPECT_EQ(text.filename, "");
  EXPECT_EQ(text.content_type, "");
}

TEST_F(SupportClient, InvalidTextMakesNoRequestAtAll) {
  // Blank, empty and 1001-character texts all fail before the screenshot path is checked.
  for (const std::string& text : {std::string(" \n\r\n "), std::string(), std::string(1001, 'x')}) {
    Result<SupportMessage> sent = send_support_message(context, text, "/no/such/file.png");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Write a message up to 1,000 characters");
  }
  // No request was made at all, not even the install check.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SupportClient, ScreenshotSizeBoundaryOverTheWire) {
  // 2,097,152 bytes is exactly 2 MB (2 × 1024 × 1024) and is accepted; one byte more is refused.
  test_support::write_file(home.root() / "exact.png", std::string(2'097'152, 'p'));
  test_support::write_file(home.root() / "over.png", std::string(2'097'153, 'p'));

  ASSERT_TRUE(send_support_message(context, "with picture", (home.root() / "exact.png").string()));
  auto posts = message_requests();
  ASSERT_EQ(posts.size(), 1u);
  const auto& shot = posts[0].files.find("screenshot")->second;
  EXPECT_EQ(shot.content.size(), 2'097'152u);
  EXPECT_EQ(shot.filename, "exact.png");
  EXPECT_EQ(shot.content_type, "image/png");

  Result<SupportMessage> over =
      send_support_message(context, "too big", (home.root() / "over.png").string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Screenshot must be 2 MB or smaller");
  // The oversized screenshot caused no second message request.
  EXPECT_EQ(message_requests().size(), 1u);
}

TEST_F(SupportClient, JpegScreenshotKeepsItsName) {
  test_support::write_file(home.root() / "Photo.JPG", "jpeg");
  ASSERT_TRUE(send_support_message(context, "hi", (home.root() / "Photo.JPG").string()));
  const auto& shot = message_requests().at(0).files.find("screenshot")->second;
  EXPECT_EQ(shot.filename, "Photo.JPG");
  EXPECT_EQ(shot.content_type, "image/jpeg");
  EXPECT_EQ(shot.content, "jpeg");
}

TEST_F(SupportClient, TokenFailureComesBeforeAnUnreadableScreenshot) {
  // With no stored token and registration returning 500, the token error is reported ahead of the
  // missing screenshot file.
  write_settings("{}");
  register_status = 500;
  Result<SupportMessage> sent = send_support_message(context, "hi", "/no/such/file.png");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(),
            "Mivra's server rejected device registration (HTTP 500). Please try again or contact "
            "support.");
  EXPECT_TRUE(message_requests().empty());

  // With the token restored, the unreadable screenshot is reported, and still nothing is posted.
  write_settings(R"({"installationToken":"tok-1"})");
  Result<SupportMessage> unreadable = send_support_message(context, "hi", "/no/such/file.png");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Could not read screenshot");
  EXPECT_TRUE(message_requests().empty());
}

TEST_F(SupportClient, LoadsTheThread) {
  reply_status = 200;
  reply_body =
      std::string(R"({"avatar_url":"https://a/p.png","messages":[)") + STORED_MESSAGE + "]}";
  Result<SupportThread> thread = support_messages(context);
  ASSERT_TRUE(thread) << thread.error();
  EXPECT_EQ(thread->avatar_url, "https://a/p.png");
  ASSERT_EQ(thread->messages.size(), 1u);
  auto gets = message_requests();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].method, "GET");
  EXPECT_EQ(gets[0].header("X-Mivra-Installation"), "tok-1");
}

TEST_F(SupportClient, RefusalChangesNothingElse) {
  // Both 401 and 403 pass the server's detail text through as the error.
  for (int status : {401, 403}) {
    reply_status = status;
    reply_body = R"({"detail":"Unknown installation"})";
    Result<SupportThread> thread = support_messages(context);
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error(), "Unknown installation");
  }
  // Every install request seen carried the header, meaning it was a check rather than a new
  // registration. The stored settings are left exactly as they were.
  for (const auto& r : server.requests_to(INSTALL))
    EXPECT_TRUE(r.has_header("X-Mivra-Installation"));
  EXPECT_EQ(settings(), json::Value::parse(R"({"installationToken":"tok-1"})"));
}

TEST_F(SupportClient, UnreadableSuccessFallsBack) {
  reply_status = 200;
  // A null avatarUrl makes the thread unreadable, so even a 200 gives the generic load error; an
  // empty object does the same for a 201 send.
  reply_body = R"({"avatarUrl":null,"messages":[]})";
  EXPECT_EQ(support_messages(context).error(), "Could not load support");
  reply_status = 201;
  reply_body = "{}";
  EXPECT_EQ(send_support_message(context, "hi", std::nullopt).error(), "Could not send message");
}

TEST_F(SupportClient, NoReplyMeansSupportIsUnreachable) {
  // A closed port makes both calls fail with the "Could not reach support" message.
  context.api.base = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  EXPECT_EQ(support_messages(context).error(), "Could not reach support");
  EXPECT_EQ(send_support_message(context, "hi", std::nullopt).error(), "Could not reach support");
}

TEST_F(SupportClient, TokenThatIsNoHeaderValueNeverLeavesTheMachine) {
  // The stored token contains CR LF, which cannot be a header value, so the call fails as
  // unreachable and the server never sees a request.
  write_settings("{\"installationToken\":\"tok\\r\\nX-Injected: 1\"}");
  EXPECT_EQ(support_messages(context).error(), "Could not reach support");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SupportClient, ConcurrentFirstCallsShareOneClient) {
  reply_status = 200;
  reply_body = R"({"avatarUrl":"a","messages":[]})";
  // The shared client cell starts empty and is filled by the first call.
  EXPECT_FALSE(context.support_client->filled());
  Result<SupportThread> first, second;
  // Two first calls race to fill the cell, and both must succeed.
  std::thread a([&] { first = support_messages(context); });
  std::thread b([&] { second = support_messages(context); });
  a.join();
  b.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  EXPECT_TRUE(context.support_client->filled());
  Result<telemetry::ApiClient> one = client(context);
  ASSERT_TRUE(one);
  // The one shared client uses a 20-second timeout.
  EXPECT_EQ(one->config().timeout, std::chrono::seconds(20));
}

}  // namespace
}  // namespace support
