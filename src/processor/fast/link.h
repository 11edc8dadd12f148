#pragma once
// Stream links: the media-server host rule, query parameters, and the exact
// link text handed to the HTTP client.
#include <optional>
#include <string>
#include <string_view>

#include "processor/url.h"

namespace processor::fast {

// YouTube's media-server domain; stream links must lie on a sub-domain of it.
inline constexpr std::string_view kMediaDomain = "googlevideo.com";

// https, with a host that ends with "." and the media-server domain.
bool on_media_host(const url::Url& link);

// The value of the first pair named `name` in a query, both form-URL decoded
// (percent escapes resolved, "+" read as a space).
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The parsed link written back out (no user info, no fragment), so the HTTP
// client contacts exactly the host the rule judged.
std::string request_text(const url::Url& link);

}  // namespace processor::fast
