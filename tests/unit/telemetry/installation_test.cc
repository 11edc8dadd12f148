/*
 * Tests installation_token, which yields the device token that the other telemetry requests send.
 * When a text token is stored, it posts a check to the install path with the token in a header. A
 * 401 or 403 answer leads to registration, while 200, 404, 500 or no answer keep the stored token.
 * Without a usable token it registers by posting the same device profile without the header. It
 * then clears the old installation keys and saves the returned token, plus the id when that is a
 * text. Each failure maps to a fixed sentence that is also logged. The fixture's single handler
 * answers checks and registrations with separately settable statuses and an optional delay.
 */
#include "telemetry/installation.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/telemetry_fixture.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;

constexpr const char* INSTALL = "/api/cuts/v1/install/";
// Sentence expected when the connection is refused; it is also searched for in the log.
const std::string REACH = "Could not reach the Mivra server. Check your connection and try again.";

struct Case {
  const char* name;
  std::string settings;  // settings.json before the call
  int check_status;      // answer to a token check
  int register_status;   // answer to a registration
  // Text of the registration answer, which may be empty or not JSON so that parsing failures can
  // be tested.
  std::string register_body;
  std::string expected;  // token, or the failure sentence
  // When true, expected is compared with the error rather than with the token.
  bool fails;
  std::vector<std::string> requests;  // "check" / "register", in order
  std::string settings_after;         // the installation keys afterwards, as JSON
};

class Installation : public test_support::TelemetryFixture {
 protected:
  void SetUp() override {
    server.http().Post(INSTALL, [this](const httplib::Request& req, httplib::Response& res) {
      // The delay lets a short client time-out expire before the answer.
      std::this_thread::sleep_for(delay_);
      // The header is how the handler tells a token check from a registration; the body of a
      // check's answer is never read.
      if (req.has_header("X-Mivra-Installation")) {
        res.status = check_status_;
        res.set_content(R"({"detail":"ignored"})", "application/json");
        return;
      }
      res.status = register_status_;
      res.set_content(register_body_, "application/json");
    });
  }

  // Requests are made one at a time from the test's thread.
  void serve(int check_status, int register_status, std::string register_body) {
    check_status_ = check_status;
    register_status_ = register_status;
    register_body_ = std::move(register_body);
  }

  // Each call builds a new client, so a test can vary the time-out per request.
  ApiClient client(std::chrono::milliseconds timeout = 5s) {
    ApiConfig config = context.api;
    config.timeout = timeout;
    return ApiClient::make(config).value();
  }

  // The four installation keys present in the file, in a fixed order.
  std::string installation_keys() {
    json::Value all = settings();
    json::Value out = json::Value::object();
    for (const char* key :
         {"installationToken", "installationId", "apiToken", "deviceProfileVersion"})
      if (all.contains(key)) out[key] = all[key];
    // dump writes keys sorted, which is why every expected text lists them alphabetically.
    return out.dump();
  }

  std::chrono::milliseconds delay_{0};
  int check_status_ = 200;
  int register_status_ = 200;
  std::string register_body_;
};

// OLD holds all four installation keys plus outputFolder, so tests can see which keys a refusal
// clears and that others stay.
const std::string OLD =
    R"({"installationToken":"old","installationId":"old-id","apiToken":"a","deviceProfileVersion":3,"outputFolder":"/clips"})";

TEST_F(Installation, RegistrationTable) {
  // A status of 0 marks a request the case expects never to be made. Both 200 and 201 count as
  // success. A token stored as a number is treated as absent, and an id that is not a text is
  // dropped. A body that is empty or not JSON differs from a parsed body without a text token, and
  // the rejection sentence quotes the HTTP status.
  const Case cases[] = {
      {"no token, 201 with token only",
       "{}",
       0,
       201,
       R"({"token":"t-new"})",
       "t-new",
       false,
       {"register"},
       R"({"installationToken":"t-new"})"},
      {"no token, token and id",
       "{}",
       0,
       200,
       R"({"id":"i-1","token":"t-1"})",
       "t-1",
       false,
       {"register"},
       R"({"installationId":"i-1","installationToken":"t-1"})"},
      {"token accepted",
       OLD,
       200,
       0,
       "",
       "old",
       false,
       {"check"},
       R"({"apiToken":"a","deviceProfileVersion":3,"installationId":"old-id","installationToken":"old"})"},
      {"token check answered 500",
       OLD,
       500,
       0,
       "",
       "old",
       false,
       {"check"},
       R"({"apiToken":"a","deviceProfileVersion":3,"installationId":"old-id","installationToken":"old"})"},
      {"token check answered 404",
       OLD,
       404,
       0,
       "",
       "old",
       false,
       {"check"},
       R"({"apiToken":"a","deviceProfileVersion":3,"installationId":"old-id","installationToken":"old"})"},
      {"token refused 401",
       OLD,
       401,
       200,
       R"({"token":"t-2","id":"i-2"})",
       "t-2",
       false,
       {"check", "register"},
       R"({"installationId":"i-2","installationToken":"t-2"})"},
      {"token refused 403, new token without id",
       OLD,
       403,
       201,
       R"({"token":"t-3"})",
       "t-3",
       false,
       {"check", "register"},
       R"({"installationToken":"t-3"})"},
      {"token stored as a number",
       R"({"installationToken":42})",
       0,
       200,
       R"({"token":"t-4"})",
       "t-4",
       false,
       {"register"},
       R"({"installationToken":"t-4"})"},
      {"id that is not a text is ignored",
       "{}",
       0,
       200,
       R"({"token":"t-5","id":7})",
       "t-5",
       false,
       {"register"},
       R"({"installationToken":"t-5"})"},
      {"empty array",
       "{}",
       0,
       200,
       "[]",
       "Mivra's server did not return a device token.",
       true,
       {"register"},
       "{}"},
      {"token not a text",
       "{}",
       0,
       200,
       R"({"token":5,"id":"i"})",
       "Mivra's server did not return a device token.",
       true,
       {"register"},
       "{}"},
      {"empty body",
       "{}",
       0,
       200,
       "",
       "Mivra's server returned an invalid device registration response.",
       true,
       {"register"},
       "{}"},
      {"html body",
       "{}",
       0,
       200,
       "<html>",
       "Mivra's server returned an invalid device registration response.",
       true,
       {"register"},
       "{}"},
      {"rate limited",
       "{}",
       0,
       429,
       R"({"token":"t"})",
       "Mivra's server rejected device registration (HTTP 429). Please try again or contact "
       "support.",
       true,
       {"register"},
       "{}"},
      {"refused, then registration refused",
       OLD,
       403,
       500,
       "",
       "Mivra's server rejected device registration (HTTP 500). Please try again or contact "
       "support.",
       true,
       {"check", "register"},
       "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.check_status, c.register_status, c.register_body);
    write_settings(c.settings);
    // Only requests made during this case are inspected, because the server keeps every earlier
    // request.
    const std::size_t before = server.requests().size();

    Result<std::string> token = installation_token(client(), context);
    if (c.fails) {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error(), c.expected);
    } else {
      ASSERT_TRUE(token) << token.error();
      EXPECT_EQ(*token, c.expected);
    }

    auto seen = server.requests();
    std::vector<std::string> kinds;
    for (std::size_t i = before; i < seen.size(); ++i) {
      // Both request kinds post the same device profile JSON as their body.
      kinds.push_back(seen[i].has_header("X-Mivra-Installation") ? "check" : "register");
      EXPECT_EQ(seen[i].path, INSTALL);
      EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
      EXPECT_EQ(seen[i].body,
                json::write_text(to_json(device_profile(context.device, context.app_version))));
    }
    EXPECT_EQ(kinds, c.requests);
    // When a refused check is followed by a failed registration, the keys are not compared here;
    // the next test shows they end up removed.
    if (!c.fails || c.requests.size() == 1) {
      EXPECT_EQ(installation_keys(), c.settings_after);
    }
  }
}

TEST_F(Installation, RefusedTokenWithFailedRegistrationLeavesTheKeysRemovedForTheNextCall) {
  serve(401, 503, "");
  write_settings(OLD);
  // A 401 check followed by a failed registration still clears the old keys. That is why the next
  // call registers directly even though checks now answer 200, which would otherwise have returned
  // old.
  EXPECT_FALSE(installation_token(client(), context));

  serve(200, 201, R"({"token":"fresh"})");
  Result<std::string> token = installation_token(client(), context);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "fresh");
  EXPECT_EQ(installation_keys(), R"({"installationToken":"fresh"})");
  // Only installation keys are cleared.
  EXPECT_EQ(settings()["outputFolder"], "/clips");  // other keys stay
}

TEST_F(Installation, RejectionSentenceIsLoggedButNeverTheToken) {
  serve(403, 429, "");
  write_settings(R"({"installationToken":"secret-token-value"})");
  EXPECT_FALSE(installation_token(client(), context));
  const std::string log = log_text();
  EXPECT_NE(
      log.find("] Mivra's server rejected device registration (HTTP 429). Please try again or "
               "contact support.\n"),
      std::string::npos)
      << log;
  // The stored token never reaches the log, even though the check sent it.
  EXPECT_EQ(log.find("secret-token-value"), std::string::npos);
}

TEST_F(Installation, RequestsWithoutAnAnswer) {
  struct NoAnswer {
    const char* name;
    std::string base;
    std::chrono::milliseconds timeout;
    std::string sentence;
  };
  serve(200, 200, R"({"token":"never"})");
  // Every answer is delayed 1.5 s, so the 300 ms client times out while the 5 s clients still get
  // answers.
  delay_ = 1500ms;
  const std::string closed = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  const NoAnswer cases[] = {
      {"refused", closed, 5s, REACH},
      {"time-out", server.base(), 300ms,
       "The Mivra server took too long to respond. Please try again."},
      {"unusable address", "http://127.0.0.1:1", 5s,
       "Mivra's server address is invalid. Reinstall Mivra or contact support."},
  };
  for (const NoAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    context.api.base = c.base;
    // With a stored token, the check's failure still yields the stored token.
    write_settings(R"({"installationToken":"kept"})");
    Result<std::string> kept = installation_token(client(c.timeout), context);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "kept");
    // Without one, registration fails with the sentence, which is logged.
    write_settings("{}");
    Result<std::string> token = installation_token(client(c.timeout), context);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.sentence);
    // Each failure sentence is logged on its own line.
    EXPECT_NE(log_text().find("] " + c.sentence + "\n"), std::string::npos);
  }
}

TEST_F(Installation, SavedSettingsAreOwnerOnly) {
  serve(0, 201, R"({"token":"t","id":"i"})");
  ASSERT_TRUE(installation_token(client(), context));
  struct stat st {};
  ASSERT_EQ(::stat(context.settings->path().c_str(), &st), 0);
  // After saving, only the owner can read and write the settings file.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(Installation, SettingsThatCannotBeOpenedOrSaved) {
  serve(200, 200, R"({"token":"t","id":"i"})");
  // A directory at the settings path cannot be opened, and this failure comes before any request
  // is made.
  context.settings = std::make_shared<settings::SettingsFile>(home.root() / "a-folder");
  std::filesystem::create_directories(context.settings->path());
  Result<std::string> unopened = installation_token(client(), context);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "Could not open Mivra's device settings.");
  EXPECT_TRUE(server.requests().empty());

  test_support::write_file(home.root() / "a-file", "");
  // A path under a regular file can never be created, so this call fails when it tries to save.
  context.settings =
      std::make_shared<settings::SettingsFile>(home.root() / "a-file" / "settings.json");
  Result<std::string> unsaved = installation_token(client(), context);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "Could not save Mivra's device settings.");
  // save_setting reports the same save failure as a false result.
  EXPECT_FALSE(save_setting(context, "installationId", "x"));
}

TEST_F(Installation, SaveSettingWritesOneTextKey) {
  write_settings(R"({"outputFolder":"/clips"})");
  EXPECT_TRUE(save_setting(context, "installationId", "abc"));
  // save_setting adds the key and keeps the keys already present.
  EXPECT_EQ(settings(), json::Value::parse(R"({"outputFolder":"/clips","installationId":"abc"})"));
}

TEST_F(Installation, InstallationIdForReports) {
  for (const auto& c : test_support::kStoredInstallationIds) {
    write_settings(c.settings);
    // Uses the same table as the exception reporter's distinct_id test, so both read the stored id
    // alike.
    EXPECT_EQ(installation_id(context), c.id) << c.settings;
  }
}

}  // namespace
}  // namespace telemetry
