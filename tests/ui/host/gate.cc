#include "tests/ui/host/gate.h"

namespace ui_host {

namespace {

// Compares without stopping at the first differing byte.
bool same_secret(std::string_view given, std::string_view wanted) {
  if (given.size() != wanted.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    differ |= static_cast<unsigned char>(given[i] ^ wanted[i]);
  }
  return differ == 0;
}

}  // namespace

std::optional<std::string> refusal(const Incoming& request, const Expected& expected) {
  if (!request.token || expected.token.empty() || !same_secret(*request.token, expected.token)) {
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
