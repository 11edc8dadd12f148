/*
 * Builds the product-API and analytics configurations from constants fixed at build time. In a
 * test-hook build, an environment variable may replace the base, but only when it is a loopback
 * HTTPS origin. The extra CA is then looked up for whichever base results.
 */
#include "telemetry/build_config.h"

#include <cstdlib>

#include "config/addresses.h"
#include "net/https.h"

namespace telemetry {
namespace {

#ifdef MIVRA_TEST_HOOKS
// Points a configuration at a loopback fixture; anything else is ignored.
void apply_test_overrides(ApiConfig& config, const char* base_variable) {
  const char* base = std::getenv(base_variable);
  // An unset or non-loopback value leaves the build's base in place.
  if (base != nullptr && is_loopback_origin(base)) config.base = base;
  config.extra_ca = net::test_ca_for_url(config.base);
}
#else
void apply_test_overrides(ApiConfig&, const char*) {}
#endif

}  // namespace

ApiConfig product_api() {
  ApiConfig config;
  config.base = config::api_base();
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
  return origin.starts_with("https://") && config::is_loopback_origin(std::string(origin));
}

}  // namespace telemetry
