/*
 * Tests the app scheme checks as tables of cases. They cover which addresses are the app's own
 * page, which IPC posts are admitted and under what command name, what the window may navigate to
 * or show as its main frame, and how percent-escapes decode. Look-alike hosts, user parts, ports
 * and other schemes are refused throughout.
 */
#include "platform/app_scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::app_scheme {
namespace {

// The host must be exactly localhost, followed by the end, a slash or a query. A port, a user
// part, a longer host or any other scheme is refused.
TEST(AppScheme, AppAddresses) {
  struct Case {
    const char* uri;
    bool app;
  };
  const Case cases[] = {
      {"mivra://localhost", true},
      {"mivra://localhost/", true},
      {"mivra://localhost/index.html?view=logs", true},
      {"mivra://localhost?x", true},
      {"mivra://localhost.example.com/", false},
      {"mivra://localhost:8080/", false},
      {"mivra://localhost@evil/", false},
      {"mivra://other/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_address(c.uri), c.app) << c.uri;
}

// Each request gives method, path, Origin header (none when nullopt), whether it came from the
// app's own web view, and the page address. Admission needs POST, an /__ipc/ path with a non-empty
// name, and the app page. The origin must be absent or exactly the app origin, with no trailing
// slash. The name is percent-decoded, so list%5Fjobs becomes list_jobs.
TEST(AppScheme, AdmitsOnlyPostsFromTheAppsOwnPage) {
  struct Case {
    const char* name;
    CommandRequest request;
    std::optional<std::string> command;  // none: refused with 403
  };
  const std::string_view page = "mivra://localhost/index.html";
  const Case cases[] = {
      {"no origin", {"POST", "/__ipc/list_jobs", std::nullopt, true, page}, "list_jobs"},
      {"own origin", {"POST", "/__ipc/list_jobs", "mivra://localhost", true, page}, "list_jobs"},
      {"encoded name", {"POST", "/__ipc/list%5Fjobs", std::nullopt, true, page}, "list_jobs"},
      {"GET", {"GET", "/__ipc/list_jobs", std::nullopt, true, page}, std::nullopt},
      {"OPTIONS", {"OPTIONS", "/__ipc/list_jobs", std::nullopt, true, page}, std::nullopt},
      {"website frame",
       {"POST", "/__ipc/list_jobs", "https://mivra.app", true, page},
       std::nullopt},
      {"sandboxed frame", {"POST", "/__ipc/list_jobs", "null", true, page}, std::nullopt},
      {"origin with slash",
       {"POST", "/__ipc/list_jobs", "mivra://localhost/", true, page},
       std::nullopt},
      {"look-alike origin",
       {"POST", "/__ipc/list_jobs", "mivra://localhost.evil", true, page},
       std::nullopt},
      {"other web view", {"POST", "/__ipc/list_jobs", std::nullopt, false, page}, std::nullopt},
      {"page left the app",
       {"POST", "/__ipc/list_jobs", std::nullopt, true, "https://example.com/"},
       std::nullopt},
      {"no page", {"POST", "/__ipc/list_jobs", std::nullopt, true, ""}, std::nullopt},
      {"empty name", {"POST", "/__ipc/", std::nullopt, true, page}, std::nullopt},
      {"not a command path", {"POST", "/index.html", std::nullopt, true, page}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto admitted = admit(c.request);
    if (c.command) {
      // On an unexpected refusal, the error's text is printed beside the case name.
      ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().text;
      EXPECT_EQ(*admitted, *c.command) << c.name;
    } else {
      ASSERT_FALSE(admitted.has_value()) << c.name;
      // Every refusal, whatever its cause, carries status 403.
      EXPECT_EQ(admitted.error().status, 403) << c.name;
    }
  }
}

TEST(AppScheme, WhatTheWindowLoads) {
  const std::vector<std::string> frames = {"https://mivra.example", "https://www.youtube.com",
                                           "https://www.youtube-nocookie.com"};
  struct Case {
    const char* what;
    const char* uri;
    Verdict navigation;
    Verdict main_frame_response;
  };
  // A navigation may load the app page, a configured frame origin over https, or a blank or srcdoc
  // frame. A mailto link in any case is opened outside. As a main-frame response, only the app
  // page loads.
  const Case cases[] = {
      {"app page", "mivra://localhost/index.html", Verdict::load, Verdict::load},
      {"app page, fragment", "mivra://localhost#logs", Verdict::load, Verdict::load},
      {"app look-alike host", "mivra://localhost.evil/", Verdict::refuse, Verdict::refuse},
      {"website player page", "https://mivra.example/player?v=abc", Verdict::load, Verdict::refuse},
      {"website origin alone", "https://mivra.example", Verdict::load, Verdict::refuse},
      {"website look-alike", "https://mivra.example.evil.com/", Verdict::refuse, Verdict::refuse},
      {"website with a user part", "https://mivra.example@evil.com/", Verdict::refuse,
       Verdict::refuse},
      {"website over http", "http://mivra.example/player", Verdict::refuse, Verdict::refuse},
      {"nested player embed", "https://www.youtube.com/embed/abc?enablejsapi=1", Verdict::load,
       Verdict::refuse},
      {"nested privacy embed", "https://www.youtube-nocookie.com/embed/abc", Verdict::load,
       Verdict::refuse},
      {"other YouTube host", "https://m.youtube.com/watch?v=abc", Verdict::refuse, Verdict::refuse},
      {"blank frame", "about:blank", Verdict::load, Verdict::refuse},
      {"inline frame", "about:srcdoc", Verdict::load, Verdict::refuse},
      {"mail link", "mailto:help@mivra.example?subject=Hi", Verdict::open_outside, Verdict::refuse},
      {"mail link, upper case", "MAILTO:help@mivra.example", Verdict::open_outside,
       Verdict::refuse},
      {"other site", "https://evil.example/", Verdict::refuse, Verdict::refuse},
      {"file", "file:///etc/passwd", Verdict::refuse, Verdict::refuse},
      {"data", "data:text/html,<b>x</b>", Verdict::refuse, Verdict::refuse},
      {"script", "javascript:alert(1)", Verdict::refuse, Verdict::refuse},
      {"asset scheme", "mivra-asset://localhost/a.png", Verdict::refuse, Verdict::refuse},
      {"empty", "", Verdict::refuse, Verdict::refuse},
  };
  for (const auto& c : cases) {
    // Each address is held both to the navigation check and to the main-frame response check.
    EXPECT_EQ(navigation_verdict(c.uri, frames), c.navigation) << c.what;
    EXPECT_EQ(response_verdict(c.uri, true), c.main_frame_response) << c.what;
    // A frame's document was already held to the navigation verdict.
    EXPECT_EQ(response_verdict(c.uri, false), Verdict::load) << c.what;
  }
  // With no frame origins configured, only the app and blank frames load.
  EXPECT_EQ(navigation_verdict("https://mivra.example/player", {}), Verdict::refuse);
  // An empty origin in the list matches nothing, so the embed is still refused.
  EXPECT_EQ(navigation_verdict("https://www.youtube.com/embed/abc", {""}), Verdict::refuse);
}

// Malformed escapes stay as written: a lone %, non-hex digits, or one digit only.
TEST(AppScheme, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%41%62"), "Ab");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%ff"), "\xef\xbf\xbd");  // not UTF-8: replaced
}

}  // namespace
}  // namespace platform::app_scheme
