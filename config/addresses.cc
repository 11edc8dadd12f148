#include "config/addresses.h"

#include <cstdlib>
#include <string_view>

#include "config/build_settings.h"

namespace config {

namespace {

// Under test hooks an environment variable may point an address at a loopback
// fixture; anything else keeps the built-in value.
std::string address(const char* built_in, [[maybe_unused]] const char* variable) {
#ifdef MIVRA_TEST_HOOKS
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
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view after = rest.substr(host.size());
    if (after.empty()) return true;
    if (after.front() != ':' || after.size() == 1) return false;
    for (char c : after.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

std::string api_base() {
  return address(MIVRA_BUILD_API_ORIGIN, "MIVRA_API_BASE");
}
std::string website_origin() {
  return address(MIVRA_BUILD_WEBSITE_ORIGIN, "MIVRA_WEBSITE_ORIGIN");
}
std::string thumbnail_base() {
  return address(MIVRA_BUILD_THUMBNAIL_ORIGIN, "MIVRA_THUMBNAIL_BASE");
}

std::string update_pubkey() {
#ifdef MIVRA_TEST_HOOKS
  if (const char* value = std::getenv("MIVRA_UPDATE_PUBKEY")) return value;
#endif
  return MIVRA_BUILD_UPDATE_PUBKEY;
}

}  // namespace config
