#pragma once
// Outside addresses and keys fixed at build time. A build with test hooks
// accepts environment overrides, and only when they point at this machine.
#include <string>
#include <string_view>

#include "telemetry/api_client.h"

namespace telemetry {

// The product API: base origin and, with test hooks, MIVRA_API_BASE and MIVRA_TEST_CA.
ApiConfig product_api();
// The analytics ingestion host: MIVRA_ANALYTICS_BASE and MIVRA_TEST_CA with test hooks.
ApiConfig analytics_api();
// The analytics project key that travels in every event.
std::string analytics_project_key();
// Put in front of the host UUID before hashing; the same in every installation.
std::string device_hash_prefix();

// "https://" followed by 127.x.x.x, [::1] or localhost, an optional port and nothing else.
bool is_loopback_origin(std::string_view origin);

}  // namespace telemetry
