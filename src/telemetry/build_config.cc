#include "telemetry/build_config.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace telemetry {
namespace {

#ifdef MIVRA_TEST_HOOKS
// Points a configuration at a loopback fixture; anything else is ignored.
void apply_test_overrides(ApiConfig& config, const char* base_variable) {
  const char* base = std::getenv(base_variable);
  if (base != nullptr && is_loopback_origin(base)) config.base = base;
  const char* ca = std::getenv("MIVRA_TEST_CA");
  if (ca != nullptr && ca[0] != '\0' && is_loopback_origin(config.base)) config.extra_ca = ca;
}
#else
void apply_test_overrides(ApiConfig&, const char*) {}
#endif

}  // namespace

ApiConfig product_api() {
  ApiConfig config;
  config.base = MIVRA_API_ORIGIN;
  apply_test_overrides(config, "MIVRA_API_BASE");
  return config;
}

ApiConfig analytics_api() {
  ApiConfig config;
  config.base = MIVRA_ANALYTICS_ORIGIN;
  apply_test_overrides(config, "MIVRA_ANALYTICS_BASE");
  return config;
}

std::string analytics_project_key() {
  return MIVRA_ANALYTICS_KEY;
}

std::string device_hash_prefix() {
  return MIVRA_DEVICE_HASH_PREFIX;
}

bool is_loopback_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return false;
  std::string_view rest = origin.substr(scheme.size());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  if (host == "localhost" || host == "::1") return true;
  const std::string text(host);
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace telemetry
