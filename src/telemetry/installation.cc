/*
 * Obtains the installation token. It opens the settings and checks any stored token by posting the
 * device profile with it. On 401 or 403 it drops the stored installation keys and registers anew
 * without a token, then saves the returned id and token. Failures return sentences ready for the
 * user; backend_request_error maps ApiError kinds to such sentences and logs them.
 */
#include "telemetry/installation.h"

#include <memory>
#include <optional>

#include "store/logger.h"
#include "store/settings.h"
#include "telemetry/device_profile.h"
#include "telemetry/exception_report.h"

namespace telemetry {
namespace {

constexpr std::string_view kOpenFailed = "Could not open Mivra's device settings.";
constexpr std::string_view kSaveFailed = "Could not save Mivra's device settings.";
constexpr std::string_view kInvalidResponse =
    "Mivra's server returned an invalid device registration response.";
constexpr std::string_view kNoToken = "Mivra's server did not return a device token.";

using Store = std::shared_ptr<settings::SettingsStore>;

Result<Store> open_settings(const Context& context) {
  return context.settings->open();
}

// Sets the key in memory, then saves the whole store. Any earlier removals are written by this
// same save.
bool save_in(settings::SettingsStore& store, std::string_view key, std::string_view value) {
  store.set(key, json::Value(std::string(value)));
  return store.save().has_value();
}

std::string profile_body(const Context& context) {
  return json::write_text(to_json(device_profile(context.device, context.app_version)));
}

std::string rejected(long status) {
  return "Mivra's server rejected device registration (HTTP " + std::to_string(status) +
         "). Please try again or contact support.";
}

}  // namespace

Result<std::string> installation_token(const ApiClient& client, const Context& context) {
  Result<Store> store = open_settings(context);
  if (!store) return fail(std::string(kOpenFailed));

  if (std::optional<std::string> stored = settings::text(**store, settings::kInstallationToken)) {
    ApiResult check = client.post_json(kInstallPath, profile_body(context),
                                       {{std::string(kInstallationHeader), *stored}});
    // Any answer but 401 or 403 keeps the stored token, and so does no answer at all, so an
    // offline machine still uses it.
    if (!check || (check->status != 401 && check->status != 403)) return *stored;
    // Refused: forget this installation; the next save writes the removal.
    for (std::string_view key : {settings::kInstallationToken, settings::kInstallationId,
                                 settings::kApiToken, settings::kDeviceProfileVersion})
      (*store)->remove(key);
  }

  // Registration carries no installation header. The removals above reach the file only when a
  // later save_in succeeds.
  ApiResult registration = client.post_json(kInstallPath, profile_body(context), {});
  if (!registration) return fail(backend_request_error(registration.error()));
  if (!registration->success()) {
    const std::string sentence = rejected(registration->status);
    logger::write(sentence);
    return fail(sentence);
  }
  // A body cut off in transit is refused before parsing, even if the part that arrived would
  // parse.
  if (!registration->body_complete) return fail(std::string(kInvalidResponse));
  Result<json::Node> body = json::parse(registration->body);
  if (!body) return fail(std::string(kInvalidResponse));
  // Only an object body is searched; any other body counts as having no token.
  const json::Node* token = body->is_object() ? body->find("token") : nullptr;
  if (token == nullptr || !token->is_string()) return fail(std::string(kNoToken));
  // Reached only with an object body. An id that is absent or not a text is skipped, and the token
  // is still saved.
  const json::Node* id = body->find("id");
  // The id is saved before the token, and a failed id save returns before the token is written.
  if (id != nullptr && id->is_string() && !save_in(**store, settings::kInstallationId, id->text))
    return fail(std::string(kSaveFailed));
  if (!save_in(**store, settings::kInstallationToken, token->text))
    return fail(std::string(kSaveFailed));
  return token->text;
}

bool save_setting(const Context& context, std::string_view key, std::string_view value) {
  Result<Store> store = open_settings(context);
  return store && save_in(**store, key, value);
}

std::string installation_id(const Context& context) {
  Result<Store> store = open_settings(context);
  if (!store) return std::string(kBeforeInstallId);
  // An id stored as a non-text value also gives the fallback.
  return settings::text(**store, settings::kInstallationId).value_or(std::string(kBeforeInstallId));
}

std::string backend_request_error(const ApiError& error) {
  std::string sentence;
  // Every Kind sets its own sentence, and each sentence is logged before it is returned.
  switch (error.kind) {
    case ApiError::Kind::Request:
      sentence = "Mivra's server address is invalid. Reinstall Mivra or contact support.";
      break;
    case ApiError::Kind::Timeout:
      sentence = "The Mivra server took too long to respond. Please try again.";
      break;
    case ApiError::Kind::Connect:
      sentence = "Could not reach the Mivra server. Check your connection and try again.";
      break;
  }
  logger::write(sentence);
  return sentence;
}

}  // namespace telemetry
