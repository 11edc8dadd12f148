#pragma once
// What the product-API clients need of the running application: where the
// settings live, the outside addresses, the version, the machine facts and the
// flusher's idle wait. Copies are cheap and share the support client.
#include <chrono>
#include <memory>
#include <string>

#include "store/settings.h"
#include "telemetry/api_client.h"
#include "telemetry/device_profile.h"

namespace telemetry {

struct Context {
  std::shared_ptr<settings::SettingsFile> settings;  // settings.json
  ApiConfig api;                                     // product API (time-out set by each caller)
  ApiConfig analytics;                               // analytics ingestion host
  std::string analytics_key;
  std::string app_version;
  DeviceSources device;
  // The flusher runs a pass after this long without a wake-up.
  std::chrono::milliseconds flush_idle{std::chrono::seconds(60)};
  // The support commands' one client for the life of the application.
  std::shared_ptr<ApiClientCell> support_client = std::make_shared<ApiClientCell>();
};

// The build's addresses, key and version, with the given settings file.
Context make_context(std::shared_ptr<settings::SettingsFile> settings);

}  // namespace telemetry
