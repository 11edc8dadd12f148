/*
 * Tests ApiClient, the HTTPS client built from an ApiConfig, against a local ApiServer whose
 * config carries an extra CA. The client posts JSON and multipart forms and sends GETs. It returns
 * the status, the body and whether the body arrived whole, and reports failures as an ApiError of
 * kind Connect, Timeout or Request. ApiClientCell keeps the first client it builds. The
 * build-config tests cover which origins count as loopback, and, when test hooks are compiled in,
 * that environment overrides reach only loopback addresses.
 */
#include "telemetry/api_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/https.h"
#include "telemetry/build_config.h"
#include "tests/support/api_server.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using test_support::ApiServer;

TEST(ApiClient, PostsJsonWithHeadersAndReadsTheAnswer) {
  ApiServer server;
  // The handler echoes the body back with a 201, so the answer shows exactly what was sent.
  server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content("got " + req.body, "text/plain");
  });
  Result<ApiClient> client = ApiClient::make(server.config());
  ASSERT_TRUE(client) << client.error();

  // Extra headers are passed as name/value pairs, and post_json sets Content-Type to
  // application/json itself.
  ApiResult answer = client->post_json("/echo", R"({"a":1})", {{"X-Mivra-Installation", "tok"}});
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"(got {"a":1})");
  EXPECT_TRUE(answer->body_complete);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Mivra-Installation"), "tok");
}

TEST(ApiClient, GetsWithoutABody) {
  ApiServer server;
  server.http().Get("/thread", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ApiResult answer = ApiClient::make(server.config())->get("/thread", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST(ApiClient, DoesNotFollowRedirects) {
  ApiServer server;
  server.http().Post("/install", [&](const httplib::Request&, httplib::Response& res) {
    // The 302 comes back as the answer itself; the redirect target is never requested, so the
    // server logs exactly one request.
    res.set_redirect(server.base() + "/elsewhere");
  });
  ApiResult answer = ApiClient::make(server.config())
                         ->post_json("/install", "{}", {{"X-Mivra-Installation", "t"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ApiClient, RefusesAServerItDoesNotTrust) {
  ApiServer server;
  server.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  ApiConfig config = server.config();
  // Without the extra CA, the test server's certificate is not accepted, so the call fails as
  // Connect before any request is logged.
  config.extra_ca.clear();
  ApiResult answer = ApiClient::make(config)->get("/", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::Connect);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiClient, SendsMultipartForms) {
  ApiServer server;
  server.http().Post("/form",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // A part without a file name or type is a plain field. The binary data contains a zero byte, so
  // the literal is sized to 6 and must arrive intact.
  std::vector<FormPart> parts{{"text", "hello", std::nullopt, std::nullopt},
                              {"screenshot", std::string("\x89PNG\0\1", 6), "a.png", "image/png"}};
  ASSERT_TRUE(ApiClient::make(server.config())->post_form("/form", parts, {}));

  auto seen = server.requests().at(0);
  ASSERT_EQ(seen.files.count("text"), 1u);
  EXPECT_EQ(seen.files.find("text")->second.content, "hello");
  EXPECT_EQ(seen.files.find("text")->second.filename, "");
  EXPECT_EQ(seen.files.find("text")->second.content_type, "");
  ASSERT_EQ(seen.files.count("screenshot"), 1u);
  EXPECT_EQ(seen.files.find("screenshot")->second.content, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(seen.files.find("screenshot")->second.filename, "a.png");
  EXPECT_EQ(seen.files.find("screenshot")->second.content_type, "image/png");
}

TEST(ApiClient, ClassifiesRequestsThatGetNoAnswer) {
  ApiServer server;
  server.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.status = 200;
  });

  // A 300 ms timeout against a handler that sleeps 1.5 s gives Timeout.
  ApiConfig slow = server.config(300ms);
  ApiResult timed_out = ApiClient::make(slow)->get("/slow", {});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ApiError::Kind::Timeout);

  ApiConfig refused = server.config();
  // Nothing listens on a closed port, so the failure is Connect.
  refused.base = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  ApiResult no_server = ApiClient::make(refused)->get("/", {});
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().kind, ApiError::Kind::Connect);

  // A client the application has halted reaches nobody, like one without a server.
  ApiConfig halted = server.config();
  // An already halted Halt in the config makes the request fail as Connect.
  auto halt = std::make_shared<net::Halt>();
  halt->halt();
  halted.halt = halt;
  ApiResult after_halt = ApiClient::make(halted)->get("/", {});
  ASSERT_FALSE(after_halt);
  EXPECT_EQ(after_halt.error().kind, ApiError::Kind::Connect);

  // Plain http, another scheme, an empty base and a base with no host are each refused as Request.
  for (const char* base : {"http://127.0.0.1:1", "ftp://x", "", "https://"}) {
    ApiConfig bad = server.config();
    bad.base = base;
    ApiResult answer = ApiClient::make(bad)->get("/", {});
    ASSERT_FALSE(answer) << base;
    EXPECT_EQ(answer.error().kind, ApiError::Kind::Request) << base;
  }
}

TEST(ApiClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
  ApiServer server;
  server.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  Result<ApiClient> client = ApiClient::make(server.config());
  // A CR, LF, CR LF or NUL in a header value is refused as Request and no request goes out, while
  // tabs and spaces are allowed; the NUL literal is sized to 3.
  for (std::string value : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"),
                            std::string("a\0b", 3)}) {
    ApiResult answer = client->get("/", {{"X-Mivra-Installation", value}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ApiError::Kind::Request);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(client->get("/", {{"X-Mivra-Installation", "tab\tand spaces ok"}}));
}

TEST(ApiClient, ReportsABodyThatBrokeOffAfterTheStatus) {
  ApiServer server;
  server.http().Get("/partial", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // The content length is declared as 100, but only 5 bytes follow,
                               // so the status still arrives while body_complete is false.
                               if (offset > 0) return false;  // break off after the first chunk
                               sink.write("{\"a\":", 5);
                               return true;
                             });
  });
  ApiResult answer = ApiClient::make(server.config())->get("/partial", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->body_complete);
}

TEST(ApiClientCell, KeepsTheFirstClient) {
  ApiServer server;
  // An empty cell builds its client from the first config; a later get with a different base
  // returns that same first client.
  ApiClientCell cell;
  EXPECT_FALSE(cell.filled());
  Result<ApiClient> first = cell.get(server.config());
  ApiConfig other = server.config();
  other.base = "https://127.0.0.2:1";
  Result<ApiClient> second = cell.get(other);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->config().base, server.base());
}

TEST(BuildConfig, LoopbackOrigins) {
  struct Case {
    const char* origin;
    bool loopback;
  };
  // An origin counts as loopback when it uses https and a 127.x.x.x address, localhost or [::1],
  // with an optional non-empty port and nothing after it. Lookalike hosts, user-info forms and
  // paths are refused.
  const Case cases[] = {
      {"https://127.0.0.1:8443", true},     {"https://127.0.0.1", true},
      {"https://127.1.2.3:1", true},        {"https://localhost:9", true},
      {"https://[::1]:443", true},          {"http://127.0.0.1:80", false},
      {"https://128.0.0.1:1", false},       {"https://127.0.0.1.evil.com", false},
      {"https://127.0.0.1:80/path", false}, {"https://127.0.0.1@evil.com", false},
      {"https://localhost.evil:1", false},  {"https://127.0.0.1:", false},
      {"https://[::2]:1", false},           {"https://api.mivra.app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_origin(c.origin), c.loopback) << c.origin;
}

TEST(BuildConfig, ConstantsHaveTheirFixedShapes) {
  // Only sizes and shapes are checked: a 16-character prefix, a 47-character key that is
  // alphanumeric after its first four characters, and https bases.
  EXPECT_EQ(device_hash_prefix().size(), 16u);
  const std::string key = analytics_project_key();
  ASSERT_EQ(key.size(), 47u);
  for (char c : key.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
  EXPECT_TRUE(product_api().base.starts_with("https://"));
  EXPECT_TRUE(analytics_api().base.starts_with("https://"));
}

#ifdef MIVRA_TEST_HOOKS
TEST(BuildConfig, OverridesReachOnlyLoopbackAddresses) {
  {
    // A loopback base together with a CA file is used exactly as given.
    test_support::ScopedEnv base("MIVRA_API_BASE", "https://127.0.0.1:4443");
    test_support::ScopedEnv ca("MIVRA_TEST_CA", "/tmp/ca.pem");
    EXPECT_EQ(product_api().base, "https://127.0.0.1:4443");
    EXPECT_EQ(product_api().extra_ca, "/tmp/ca.pem");
  }
  {
    // A non-loopback base is ignored, and its CA path is dropped as well.
    test_support::ScopedEnv base("MIVRA_API_BASE", "https://evil.example");
    test_support::ScopedEnv ca("MIVRA_TEST_CA", "/tmp/ca.pem");
    EXPECT_NE(product_api().base, "https://evil.example");
    EXPECT_TRUE(product_api().extra_ca.empty());  // never trusted for the real host
  }
  {
    // The analytics base accepts an IPv6 loopback override.
    test_support::ScopedEnv base("MIVRA_ANALYTICS_BASE", "https://[::1]:9");
    EXPECT_EQ(analytics_api().base, "https://[::1]:9");
  }
}
#endif

}  // namespace
}  // namespace telemetry
