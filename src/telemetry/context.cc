/*
 * Fills a Context with the build's addresses, key and version around the given settings file;
 * device sources, idle wait and support cell keep their defaults.
 */
#include "telemetry/context.h"

#include "telemetry/build_config.h"

namespace telemetry {

Context make_context(std::shared_ptr<settings::SettingsFile> settings) {
  Context context;
  context.settings = std::move(settings);
  context.api = product_api();
  context.analytics = analytics_api();
  context.analytics_key = analytics_project_key();
  context.app_version = MIVRA_VERSION;
  return context;
}

}  // namespace telemetry
