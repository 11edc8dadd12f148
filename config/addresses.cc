/*
 * Resolves the outside origins and the update key for this build. Each accessor returns the
 * compile-time setting. When MIVRA_TEST_HOOKS is defined, an environment variable can replace that
 * setting: for origins only when is_loopback_origin accepts the value, while the update key
 * override is taken as given. is_loopback_origin strips an http or https scheme, splits host from
 * port (with brackets for IPv6), checks the port and leaves the host decision to
 * net::is_loopback_host.
 */
#include "config/addresses.h"

#include <cstdlib>
#include <string_view>

#include "config/build_settings.h"
#include "store/base/loopback.h"

namespace config {

namespace {

// Under test hooks an environment variable may point an address at a loopback
// fixture; anything else keeps the built-in value.
std::string address(const char* built_in, [[maybe_unused]] const char* variable) {
#ifdef MIVRA_TEST_HOOKS
  // The override wins only when it is set and loopback; an unset variable or a remote address
  // falls through to the built-in value.
  if (const char* value = std::getenv(variable); value && is_loopback_origin(value)) return value;
#endif
  return built_in;
}

std::string_view strip_scheme(std::string_view origin) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (origin.starts_with(scheme)) return origin.substr(scheme.size());
  }
  return {};
}

}  // namespace

bool is_loopback_origin(const std::string& origin) {
  std::string_view rest = strip_scheme(origin);
  if (rest.empty()) return false;
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    // A colon with no digits after it, such as "[::1]:", is rejected.
    if (!rest.empty() && port.empty()) return false;
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return false;
  }
  // The port must be up to five decimal digits; an empty port means none was given.
  if (port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return net::is_loopback_host(host);
}

std::string api_base() {
  return address(MIVRA_BUILD_API_ORIGIN, "MIVRA_API_BASE");
}
std::string website_origin() {
  return address(MIVRA_BUILD_WEBSITE_ORIGIN, "MIVRA_WEBSITE_ORIGIN");
}
std::vector<std::string> player_embed_origins() {
#ifdef MIVRA_TEST_HOOKS
  // A loopback stand-in for the embedded player, in place of the real ones.
  if (const char* value = std::getenv("MIVRA_PLAYER_EMBED_ORIGIN");
      value && is_loopback_origin(value)) {
    return {value};
  }
#endif
  // Without the test hook, or without a loopback override, the two YouTube player origins are
  // returned; the override replaces both with a single origin.
  return {"https://www.youtube.com", "https://www.youtube-nocookie.com"};
}
std::string thumbnail_base() {
  return address(MIVRA_BUILD_THUMBNAIL_ORIGIN, "MIVRA_THUMBNAIL_BASE");
}

std::string update_pubkey() {
#ifdef MIVRA_TEST_HOOKS
  // Unlike the origins, this override is accepted whenever it is set, with no loopback check.
  if (const char* value = std::getenv("MIVRA_UPDATE_PUBKEY")) return value;
#endif
  return MIVRA_BUILD_UPDATE_PUBKEY;
}

}  // namespace config
