/*
 * Table-tests refusal against one fixed expected host on port 4100 with token t0k3n. The cases
 * cover the token, host, origin and method checks in the order refusal applies them. A separate
 * test shows that a host whose own token is empty admits nothing, even when the request's token is
 * also empty.
 */
#include "tests/ui/host/gate.h"

#include <gtest/gtest.h>

namespace ui_host {
namespace {

const Expected kHost{.host = "127.0.0.1:4100", .origin = "http://127.0.0.1:4100", .token = "t0k3n"};

struct Case {
  const char* name;
  Incoming request;
  std::optional<std::string> refused;
};

TEST(UiHostGate, AdmitsOnlyTheRunsOwnPage) {
  // Where several checks would fail, the expected text is the first one. "command without token"
  // has an acceptable method and origin yet reports the token. The same-length and prefix token
  // cases show the whole token must match.
  const Case cases[] = {
      {"page file", {"GET", "/index.html", "127.0.0.1:4100", std::nullopt, "t0k3n"}, std::nullopt},
      {"module script with own origin",
       {"GET", "/assets/app.js", "127.0.0.1:4100", "http://127.0.0.1:4100", "t0k3n"},
       std::nullopt},
      {"file with no token",
       {"GET", "/", "127.0.0.1:4100", std::nullopt, std::nullopt},
       "Missing or wrong test token"},
      {"file with a wrong token of the same length",
       {"GET", "/", "127.0.0.1:4100", std::nullopt, "t0k3m"},
       "Missing or wrong test token"},
      {"token prefix",
       {"GET", "/", "127.0.0.1:4100", std::nullopt, "t0k"},
       "Missing or wrong test token"},
      {"rebinding name", {"GET", "/", "evil.example:4100", std::nullopt, "t0k3n"}, "Foreign host"},
      {"other port", {"GET", "/", "127.0.0.1:4101", std::nullopt, "t0k3n"}, "Foreign host"},
      {"no host", {"GET", "/", std::nullopt, std::nullopt, "t0k3n"}, "Foreign host"},
      {"command without origin",
       {"POST", "/__ipc/library_snapshot", "127.0.0.1:4100", std::nullopt, "t0k3n"},
       std::nullopt},
      {"command from own page",
       {"POST", "/__ipc/library_snapshot", "127.0.0.1:4100", "http://127.0.0.1:4100", "t0k3n"},
       std::nullopt},
      {"command from a framed site",
       {"POST", "/__ipc/library_snapshot", "127.0.0.1:4100", "https://player.example", "t0k3n"},
       "Foreign origin"},
      {"command from an opaque origin",
       {"POST", "/__ipc/library_snapshot", "127.0.0.1:4100", "null", "t0k3n"},
       "Foreign origin"},
      {"command by GET",
       {"GET", "/__ipc/library_snapshot", "127.0.0.1:4100", std::nullopt, "t0k3n"},
       "Commands are sent with POST"},
      {"command without token",
       {"POST", "/__ipc/library_snapshot", "127.0.0.1:4100", std::nullopt, std::nullopt},
       "Missing or wrong test token"},
      {"control from a framed site",
       {"GET", "/__test/commands", "127.0.0.1:4100", "https://player.example", "t0k3n"},
       "Foreign origin"},
      {"control read",
       {"GET", "/__test/commands", "127.0.0.1:4100", std::nullopt, "t0k3n"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming c.name labels each failure with its row, so a broken case can be found in the
    // table.
    EXPECT_EQ(refusal(c.request, kHost), c.refused) << c.name;
  }
}

TEST(UiHostGate, HostWithoutTokenAdmitsNothing) {
  Expected unset = kHost;
  unset.token.clear();
  // The empty request token equals the empty expected token byte for byte, so only the
  // expected.token.empty() check in refusal turns it away.
  EXPECT_EQ(refusal({"GET", "/", "127.0.0.1:4100", std::nullopt, ""}, unset),
            "Missing or wrong test token");
}

}  // namespace
}  // namespace ui_host
