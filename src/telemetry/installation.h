#pragma once
// The installation token that every product-API call of this installation
// carries: kept in the settings file, checked with the server on each use,
// and registered anew when the server no longer accepts it.
#include <string>
#include <string_view>

#include "net/https.h"
#include "store/base/result.h"
#include "telemetry/api_client.h"
#include "telemetry/context.h"

namespace telemetry {

// The header is the HTTPS layer's, which keeps it from following a redirect.
using net::kInstallationHeader;
inline constexpr std::string_view kInstallPath = "/api/cuts/v1/install/";

// The token, or one ready-to-show sentence. Blocks the calling thread and uses
// the caller's client (and its time-out) for the token check and registration.
Result<std::string> installation_token(const ApiClient& client, const Context& context);

// Sets one settings key to a text and saves the file; false when the settings
// cannot be opened or saved.
bool save_setting(const Context& context, std::string_view key, std::string_view value);

// The stored installation id when it is a text (even an empty one), else
// "desktop-before-install", also when the settings cannot be opened.
std::string installation_id(const Context& context);

// The sentence for a request that got no answer; it is written to the log.
std::string backend_request_error(const ApiError& error);

}  // namespace telemetry
