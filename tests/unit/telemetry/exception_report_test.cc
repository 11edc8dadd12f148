/*
 * Covers the exception report. exception_event_body turns an ExceptionEvent into a fixed JSON
 * body, exception_fingerprint hashes the cut kind and message, and report_exception posts that
 * body to the analytics endpoint. The first group checks the golden body and the cut lengths of
 * kind (120 characters), message (500) and stack (4000), and shows that the stack never changes
 * the fingerprint. The ExceptionDelivery fixture then serves /i/v0/e/ with a settable status. It
 * checks that any HTTP answer counts as delivered, that distinct_id comes from the settings file,
 * and that only a failed connection makes report_exception fail.
 */
#include "telemetry/exception_report.h"

#include <gtest/gtest.h>

#include "tests/support/telemetry_fixture.h"

namespace telemetry {
namespace {

// Fixes the installation id, app version and key, so each test varies only the kind, message and
// stack.
ExceptionEvent event(std::string kind, std::string message, std::string stack = "") {
  return ExceptionEvent{std::move(kind), std::move(message), std::move(stack), "inst-1",
                        "1.1.2",         "phc_key"};
}

// Parses the body back so tests can inspect single properties instead of comparing the whole text.
json::Value parsed(const ExceptionEvent& e) {
  return json::Value::parse(exception_event_body(e));
}

TEST(ExceptionReport, GoldenBody) {
  // In this golden text, keys appear in alphabetical order at each level, the exception is marked
  // unhandled and not synthetic at level error, and surface is desktop.
  EXPECT_EQ(
      exception_event_body(event("TypeError", "boom", "at f (app.js:1:2)")),
      R"j({"api_key":"phc_key","event":"$exception","properties":{)j"
      R"j("$exception_fingerprint":"7a3d1ce9bf8fa193ab7db0d5779791dd615238074f74a14ef31df21744c7bf4e",)j"
      R"j("$exception_level":"error","$exception_list":[{"mechanism":{"handled":false,"synthetic":false},)j"
      R"j("type":"TypeError","value":"boom"}],"app_version":"1.1.2","diagnostic_stack":"at f (app.js:1:2)",)j"
      R"j("distinct_id":"inst-1","surface":"desktop"}})j");
}

TEST(ExceptionReport, FingerprintOfEmptyTextsIsThatOfAColon) {
  EXPECT_EQ(exception_fingerprint("", ""),
            "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67");
  // The body carries the same value that exception_fingerprint returns for the same two inputs.
  EXPECT_EQ(parsed(event("", ""))["properties"]["$exception_fingerprint"],
            "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67");
}

TEST(ExceptionReport, KindIsCutTo120Characters) {
  const std::string base(120, 'k');
  // These kinds differ only in their 121st character, so both are cut to the same 120-character
  // text. Their fingerprints therefore match, and each equals the fingerprint of the cut kind.
  json::Value a = parsed(event(base + "A", "same"));
  json::Value b = parsed(event(base + "B", "same"));
  EXPECT_EQ(a["properties"]["$exception_list"][0]["type"], base);
  EXPECT_EQ(a["properties"]["$exception_fingerprint"], b["properties"]["$exception_fingerprint"]);
  EXPECT_EQ(a["properties"]["$exception_fingerprint"], exception_fingerprint(base, "same"));
}

TEST(ExceptionReport, MessageCutKeepsAFourByteCharacterWhole) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 499 ASCII bytes plus a 4-byte emoji make 500 characters. The kept value is 503 bytes and ends
  // with the whole emoji, which shows the limit counts characters.
  const std::string message = std::string(499, 'm') + emoji + "tail";
  json::Value body = parsed(event("E", message));
  EXPECT_EQ(body["properties"]["$exception_list"][0]["value"], std::string(499, 'm') + emoji);
}

TEST(ExceptionReport, StackIsCutTo4000CharactersAndLeavesTheFingerprintAlone) {
  // 4001 characters are cut to 4000, and a different stack leaves the fingerprint unchanged, so
  // grouping depends on kind and message alone.
  json::Value a = parsed(event("E", "m", std::string(4001, 's')));
  json::Value b = parsed(event("E", "m", "other stack"));
  EXPECT_EQ(a["properties"]["diagnostic_stack"], std::string(4000, 's'));
  EXPECT_EQ(a["properties"]["$exception_fingerprint"], b["properties"]["$exception_fingerprint"]);
  // The stack never adds a second entry to $exception_list.
  EXPECT_EQ(a["properties"]["$exception_list"].size(), 1u);
}

TEST(ExceptionReport, ShortTextsStayWhole) {
  // At exactly the limits nothing is removed, so the cuts apply only to longer texts.
  json::Value body =
      parsed(event(std::string(120, 'k'), std::string(500, 'm'), std::string(4000, 's')));
  EXPECT_EQ(body["properties"]["$exception_list"][0]["type"], std::string(120, 'k'));
  EXPECT_EQ(body["properties"]["$exception_list"][0]["value"], std::string(500, 'm'));
  EXPECT_EQ(body["properties"]["diagnostic_stack"], std::string(4000, 's'));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Answers every POST to the exception path with the current value of status, plus a body whose
// content does not change the outcome.
class ExceptionDelivery : public test_support::TelemetryFixture {
 protected:
  void SetUp() override {
    server.http().Post("/i/v0/e/", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("{\"status\":\"whatever\"}", "application/json");
    });
  }
  int status = 200;
};

TEST_F(ExceptionDelivery, AnyAnswerCountsAsDelivered) {
  // The settings hold a token, yet the report sends no installation header and triggers no
  // installation request.
  write_settings(R"({"installationId":"inst-7","installationToken":"secret"})");
  for (int answer : {200, 400, 500}) {
    status = answer;
    // Answers of 400 and 500 still count as delivered; only a missing answer turns into an error.
    EXPECT_TRUE(report_exception(context, "TypeError", "boom", "at f")) << answer;
  }
  auto seen = server.requests_to("/i/v0/e/");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("X-Mivra-Installation"));
  EXPECT_EQ(seen[0].body, exception_event_body({"TypeError", "boom", "at f", "inst-7", "1.1.2",
                                                context.analytics_key}));
  EXPECT_EQ(server.requests().size(), 3u);  // no installation request
}

TEST_F(ExceptionDelivery, DistinctIdComesFromTheSettings) {
  // kStoredInstallationIds pairs settings texts with the id each one should yield.
  for (const auto& c : test_support::kStoredInstallationIds) {
    write_settings(c.settings);
    ASSERT_TRUE(report_exception(context, "E", "m", ""));
    json::Value body = json::Value::parse(server.requests().back().body);
    EXPECT_EQ(body["properties"]["distinct_id"], c.id) << c.settings;
  }
}

TEST_F(ExceptionDelivery, UnreadableSettingsStillReport) {
  // Pointing the settings path at a directory makes it unreadable. The report is still sent, using
  // the fallback id desktop-before-install.
  context.settings = std::make_shared<settings::SettingsFile>(home.root() / "folder-not-file");
  std::filesystem::create_directories(context.settings->path());
  ASSERT_TRUE(report_exception(context, "E", "m", ""));
  json::Value body = json::Value::parse(server.requests().back().body);
  EXPECT_EQ(body["properties"]["distinct_id"], "desktop-before-install");
}

TEST_F(ExceptionDelivery, NoAnswerIsReported) {
  // A closed port on the analytics base means no HTTP answer at all, which is the case that
  // becomes an error.
  context.analytics.base = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  Status sent = report_exception(context, "E", "m", "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Could not report diagnostic");
}

}  // namespace
}  // namespace telemetry
