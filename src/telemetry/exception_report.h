#pragma once
// Interface failures forwarded to the analytics service as "$exception" events.
#include <string>
#include <string_view>

#include "store/base/result.h"
#include "telemetry/context.h"

namespace telemetry {

inline constexpr std::string_view kBeforeInstallId = "desktop-before-install";
inline constexpr std::string_view kCapturePath = "/i/v0/e/";

struct ExceptionEvent {
  std::string kind;
  std::string message;
  std::string stack;
  std::string distinct_id;
  std::string app_version;
  std::string project_key;
};

// SHA-256 hex of "kind:message" (both already cut).
std::string exception_fingerprint(std::string_view cut_kind, std::string_view cut_message);

// The compact event body; cuts the kind, message and stack itself.
std::string exception_event_body(const ExceptionEvent& event);

// Posts one event; nothing on any answer, "Could not report diagnostic" when
// none came.
Status report_exception(const Context& context, std::string_view kind, std::string_view message,
                        std::string_view stack);

}  // namespace telemetry
