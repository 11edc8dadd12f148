/*
 * Builds the compact "$exception" event body. Kind, message and stack are cut to fixed character
 * limits, and the fingerprint hashes the cut kind and message. The body is written in canonical
 * form.
 */
#include "telemetry/exception_report.h"

#include "store/base/json.h"
#include "store/base/utf8.h"
#include "telemetry/digest.h"

namespace telemetry {
namespace {

constexpr std::size_t kKindChars = 120;
constexpr std::size_t kMessageChars = 500;
constexpr std::size_t kStackChars = 4000;
std::string cut(std::string_view s, std::size_t chars) {
  // Invalid UTF-8 is first decoded with replacements, so truncation always counts characters of
  // valid text.
  if (!text::is_valid_utf8(s)) return text::truncate_chars(text::decode_lossy(s), chars);
  return text::truncate_chars(s, chars);
}

}  // namespace

std::string exception_fingerprint(std::string_view cut_kind, std::string_view cut_message) {
  std::string joined(cut_kind);
  joined += ':';
  joined += cut_message;
  return sha256_hex(joined);
}

std::string exception_event_body(const ExceptionEvent& event) {
  // The fingerprint is taken from the cut values, so two messages that differ only after character
  // 500 share one fingerprint.
  const std::string kind = cut(event.kind, kKindChars);
  const std::string message = cut(event.message, kMessageChars);

  json::Value exception = json::Value::object();
  exception["mechanism"] = json::Value{{"handled", false}, {"synthetic", false}};
  exception["type"] = kind;
  exception["value"] = message;

  json::Value properties = json::Value::object();
  // Same hash as exception_fingerprint("TypeError", "x"), here computed from this event's cut
  // texts.
  properties["$exception_fingerprint"] = exception_fingerprint(kind, message);
  properties["$exception_level"] = "error";
  properties["$exception_list"] = json::Value::array({exception});
  properties["app_version"] = event.app_version;
  properties["diagnostic_stack"] = cut(event.stack, kStackChars);
  properties["distinct_id"] = event.distinct_id;
  properties["surface"] = "desktop";

  json::Value body = json::Value::object();
  body["api_key"] = event.project_key;
  body["event"] = "$exception";
  body["properties"] = std::move(properties);
  return json::write_canonical(body);
}

}  // namespace telemetry
