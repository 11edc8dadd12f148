/*
 * Builds the configuration values declared in the header. The main window and the asset and tool
 * lists are function-local statics, built on first call and returned by reference for the life of
 * the program. content_security_policy writes its directives in a fixed order, each as a name
 * followed by space-separated sources, joined with "; ". It reads the API and website origins from
 * the address accessors on every call, so test-hook overrides reach the policy. updater() likewise
 * rebuilds its endpoint and key on every call.
 */
#include "config/app_config.h"

#include <algorithm>

#include "config/addresses.h"
#include "store/base/utf8.h"

namespace config {

const WindowConfig& main_window() {
  static const WindowConfig window{
      .label = std::string(kMainWindow),
      .page = "index.html",
      .title = "Mivra",
      .width = 1140,
      .height = 780,
      .min_width = 900,
      .min_height = 620,
      .overlay_title_bar = true,
      .light_theme = true,
      .resizable = true,
      .visible = true,
      .focused = true,
      .file_drop_events = true,
      .background = std::string(kWindowIconBackground),
  };
  return window;
}

namespace {

// Sources are separated by single spaces, with none leading or trailing; an empty list gives "".
std::string join(const std::vector<std::string>& sources) {
  std::string text;
  for (const auto& source : sources) {
    if (!text.empty()) text += ' ';
    text += source;
  }
  return text;
}

// The fixed sources stay first and the caller's extras are appended after them.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

}  // namespace

std::string content_security_policy(const PolicyExtras& extras) {
  const std::string asset_scheme = std::string(kAssetScheme) + ":";
  const std::string asset_origin(kAssetOrigin);
  const std::string asset_loopback(kAssetLoopbackSource);
  // A vector of pairs rather than a map keeps the directives in the order written here. Example:
  // with script_sources {"'sha256-x'"}, the second directive reads "script-src 'self' 'sha256-x'".
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'"}},
      {"script-src", with({"'self'"}, extras.script_sources)},
      {"style-src", with({"'self'", "'unsafe-inline'"}, extras.style_sources)},
      {"img-src", {"'self'", asset_scheme, asset_origin, asset_loopback, "data:", "https:"}},
      {"media-src", {"'self'", asset_scheme, asset_origin, asset_loopback, "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", std::string(kAppOrigin) + std::string(kCommandPathPrefix), asset_scheme,
        asset_origin, asset_loopback, api_base()}},
      {"object-src", {"'none'"}},
      {"frame-src", {website_origin()}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    // Output begins "default-src 'self'; script-src 'self' …", with no trailing separator.
    policy += name + ' ' + join(sources);
  }
  return policy;
}

const std::vector<std::string>& asset_scope() {
  static const std::vector<std::string> scope = {"$HOME/**", "$TEMP/**"};
  return scope;
}

const std::vector<std::string>& shipped_tools() {
  static const std::vector<std::string> tools = {"binaries/yt-dlp", "binaries/deno",
                                                 "binaries/ffmpeg", "binaries/ffprobe"};
  return tools;
}

UpdaterConfig updater() {
  return UpdaterConfig{
      .endpoints = {api_base() + "/api/releases/update/"},
      .pubkey = update_pubkey(),
      .require_signed_version = true,
      .dangerous_insecure_transport_protocol = false,
  };
}

// A key made only of whitespace counts as blank, so the updater stays off; updater() is rebuilt
// just to read its key.
bool updater_enabled() {
  return !text::trim(updater().pubkey).empty();
}

}  // namespace config
