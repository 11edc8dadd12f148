#pragma once
// Which requests the interface test host answers. Everything it serves is
// reachable by any local process, so every request must carry the run's token
// and name the host's own address; command and control requests must also come
// from the host's own page (or from no page at all). A refusal happens before
// any work.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_scheme.h"

namespace ui_host {

inline constexpr std::string_view kTokenHeader = "X-Mivra-Test-Token";
// The page posts its calls where the window takes them.
inline constexpr std::string_view kCommandPrefix = platform::app_scheme::kCommandPrefix;
inline constexpr std::string_view kControlPrefix = "/__test/";
// Local files for the page, as the asset scheme serves them in the window.
inline constexpr std::string_view kAssetPrefix = "/__asset";

struct Incoming {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token;
};

struct Expected {
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string token;
};

// The refusal text, or none when the request is admitted.
std::optional<std::string> refusal(const Incoming& request, const Expected& expected);

}  // namespace ui_host
