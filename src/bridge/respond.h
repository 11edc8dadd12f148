#pragma once
// Answering one bridge request: origin, Host guard, routes, replies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/message.h"
#include "bridge/presence.h"
#include "bridge/queue.h"
#include "store/base/json.h"
#include "store/base/result.h"
#include "store/models.h"

namespace bridge {

// The value of the first "Origin" header when it starts with
// "chrome-extension://"; a later one never counts.
std::optional<std::string> extension_origin(const Headers& headers);

// Whether the first "Host" header names this machine's loopback address, with
// no port or with `port`. Anything else may be a rebound DNS name.
bool loopback_host(const Headers& headers, std::uint16_t port);

// A JSON reply whose object keys are sorted at every level. The three CORS
// headers follow "Content-Type" only when an origin is given.
Reply json_response(int status, const std::optional<json::Value>& body,
                    const std::optional<std::string>& origin);

// The capture request of a posted body, the legacy top-level
// `sourceUrl`/`sourceTitle` form included.
Result<models::CaptureBatch> parse(std::string_view body);

// The link of a prefetch body; only its first 2048 bytes are read.
std::optional<std::string> prefetch_link(std::string_view body);

// Answers one request; `port` is the one the bridge listens on, `presence`
// notes the extension's signs of life.
Reply respond(const Request& request, Queue& queue, std::uint16_t port, Presence& presence);

// The reply to a request the HTTP server refused before it reached a route
// (status already chosen by the server, e.g. 413 for a body over the cap).
Reply refusal(int server_status, const Request& request);

}  // namespace bridge
