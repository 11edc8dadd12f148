/*
 * These tests check the application's fixed settings: main window size and limits, product name
 * and version, the content security policy, and the per-window permission table. They also cover
 * the updater settings and how an environment key turns self-update on. Under MIVRA_TEST_HOOKS
 * they check that address overrides only take effect for loopback. Finally they check the shipped
 * tool list and the asset scope. Environment values are set only within a block through ScopedEnv.
 */
#include <gtest/gtest.h>

#include "config/addresses.h"
#include "config/app_config.h"
#include "config/permissions.h"
#include "tests/support/temp_dir.h"

namespace config {
namespace {

TEST(Config, MainWindow) {
  const WindowConfig& window = main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Mivra");
  EXPECT_EQ(window.width, 1140);
  EXPECT_EQ(window.height, 780);
  EXPECT_EQ(window.min_width, 900);
  EXPECT_EQ(window.min_height, 620);
  EXPECT_EQ(kProductName, "Mivra");
  EXPECT_EQ(kVersion, "1.1.2");
}

TEST(Config, ContentPolicyDirectivesInOrder) {
  std::string policy = content_security_policy();
  const char* directives[] = {
      "default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
      "img-src ",           "media-src ",        "font-src 'self' data:",
      "connect-src ",       "object-src 'none'", "frame-src ",
      "base-uri 'none'",    "form-action 'none'"};
  // Each search starts at the previous match, so each directive must appear after the one before
  // it.
  std::size_t at = 0;
  for (const char* directive : directives) {
    std::size_t found = policy.find(directive, at);
    ASSERT_NE(found, std::string::npos) << directive << " in " << policy;
    at = found;
  }
  // frame-src must hold the website origin alone, ending right after it.
  EXPECT_NE(policy.find("frame-src " + website_origin() + ";"), std::string::npos);
  EXPECT_NE(policy.find(api_base()), std::string::npos);
  // No inline scripts: the page has none and the shell injects none.
  EXPECT_EQ(policy.find("script-src 'self';"), policy.find("script-src"));

  // Extra script sources are placed after 'self' in script-src.
  std::string with_hash = content_security_policy({{"'sha256-abc'"}, {}});
  EXPECT_NE(with_hash.find("script-src 'self' 'sha256-abc';"), std::string::npos);
}

// permitted takes the window label, whether the content is the app's own, the service and the
// operation. Own content in a listed window passes only for listed operations; remote content and
// unknown windows are refused.
TEST(Config, PermissionTable) {
  struct Case {
    const char* window;
    bool own;
    const char* service;
    const char* operation;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, "store", "load", true},
      {"logs", true, "store", "save", true},
      {"main", true, "dialog", "open", true},
      {"main", true, "updater", "download_and_install", true},
      {"main", true, "drag", "start_drag", true},
      {"main", true, "window", "start_dragging", true},
      {"main", true, "window", "internal_toggle_maximize", true},
      {"main", true, "window", "close", false},  // only read-only window queries
      {"main", true, "window", "set_size", false},
      {"main", true, "notification", "notify", false},
      {"main", true, "autostart", "enable", false},
      {"main", false, "store", "load", false},  // remote content
      {"other", true, "store", "load", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permitted(c.window, c.own, c.service, c.operation), c.allowed)
        << c.window << " " << c.service << "." << c.operation;
  }
}

TEST(Config, UpdaterSettings) {
  UpdaterConfig settings = updater();
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_EQ(settings.endpoints[0], api_base() + "/api/releases/update/");
  EXPECT_TRUE(settings.require_signed_version);
  EXPECT_FALSE(settings.dangerous_insecure_transport_protocol);
  // A build without the project's own key has self-update off.
  EXPECT_EQ(settings.pubkey, "");
  EXPECT_FALSE(updater_enabled());
  {
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEIzNDEzMDAyN0FBQUNDNUIKUldSYnpLcDZBakJC"
        "c3pCdnQwSWZrMGY5clRTVVpQeDVLMFZZaml5SzFIV3UyK0FYV0tzYnFqRjAK";
    test_support::ScopedEnv injected("MIVRA_UPDATE_PUBKEY", key.c_str());
    // updater() reads the key from the environment on each call, so the injected value takes
    // effect at once.
    EXPECT_EQ(updater().pubkey.size(), 152u);
    EXPECT_TRUE(updater_enabled());
  }
  // A blank or whitespace-only variable leaves self-update off, just as having no key does.
  for (const char* blank : {"", "  \t\n"}) {
    test_support::ScopedEnv key("MIVRA_UPDATE_PUBKEY", blank);
    EXPECT_FALSE(updater_enabled()) << "'" << blank << "'";
  }
}

#ifdef MIVRA_TEST_HOOKS
TEST(Config, AddressOverridesReachOnlyLoopback) {
  const std::string built_in = api_base();
  struct Case {
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443", true},
      {"https://localhost:1", true},
      {"http://[::1]:80", true},
      {"https://example.com", false},
      {"https://127.0.0.1.evil.com", false},
      {"https://127.0.0.1:", false},
      {"127.0.0.1:80", false},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env("MIVRA_API_BASE", c.value);
    EXPECT_EQ(api_base(), c.taken ? std::string(c.value) : built_in) << c.value;
  }
}

TEST(Config, PlayerEmbedOverrideReplacesTheListOnlyWithLoopback) {
  const auto built_in = player_embed_origins();
  ASSERT_FALSE(built_in.empty());
  {
    test_support::ScopedEnv env("MIVRA_PLAYER_EMBED_ORIGIN", "http://127.0.0.2:8080");
    EXPECT_EQ(player_embed_origins(), std::vector<std::string>{"http://127.0.0.2:8080"});
  }
  test_support::ScopedEnv env("MIVRA_PLAYER_EMBED_ORIGIN", "https://player.example");
  // A non-loopback value leaves the built-in list unchanged.
  EXPECT_EQ(player_embed_origins(), built_in);
}
#endif

TEST(Config, ShippedToolsAndAssetScope) {
  // The order of the tools is part of what is checked.
  EXPECT_EQ(shipped_tools(), (std::vector<std::string>{"binaries/yt-dlp", "binaries/deno",
                                                       "binaries/ffmpeg", "binaries/ffprobe"}));
  EXPECT_EQ(asset_scope(), (std::vector<std::string>{"$HOME/**", "$TEMP/**"}));
}

}  // namespace
}  // namespace config
