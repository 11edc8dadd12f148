#include "telemetry/exception_report.h"

#include "telemetry/installation.h"

namespace telemetry {
namespace {

// The analytics request has no time-out of its own in the product's design; a
// silent service must still not hold a thread forever.
constexpr std::chrono::seconds kReportTimeout{30};

}  // namespace

Status report_exception(const Context& context, std::string_view kind, std::string_view message,
                        std::string_view stack) {
  ExceptionEvent event{std::string(kind),        std::string(message), std::string(stack),
                       installation_id(context), context.app_version,  context.analytics_key};
  const std::string body = exception_event_body(event);

  ApiConfig config = context.analytics;
  config.timeout = kReportTimeout;
  Result<ApiClient> client = ApiClient::make(config);
  if (!client) return fail("Could not report diagnostic");
  if (!client->post_json(kCapturePath, body, {})) return fail("Could not report diagnostic");
  return {};
}

}  // namespace telemetry
