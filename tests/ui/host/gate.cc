/*
 * Admits or refuses in a fixed order: token, then exact Host, then Origin and method, but only for
 * command or control paths. An absent Origin is admitted, and an empty expected token refuses
 * every request.
 */
#include "tests/ui/host/gate.h"

#include "platform/asset_scope.h"

namespace ui_host {

std::optional<std::string> refusal(const Incoming& request, const Expected& expected) {
  if (!request.token || expected.token.empty() ||
      !platform::asset_scope::same_secret(*request.token, expected.token)) {
    return "Missing or wrong test token";
  }
  if (!request.host || *request.host != expected.host) return "Foreign host";
  bool command = request.path.starts_with(kCommandPrefix);
  bool control = request.path.starts_with(kControlPrefix);
  if (!command && !control) return std::nullopt;
  if (request.origin && *request.origin != expected.origin) return "Foreign origin";
  if (command && request.method != "POST") return "Commands are sent with POST";
  return std::nullopt;
}

}  // namespace ui_host
