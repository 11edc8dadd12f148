#include "platform/app_scheme.h"

#include "store/base/utf8.h"

namespace platform::app_scheme {

bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  // "mivra://localhost.evil" or "mivra://localhost:1" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_command_path(std::string_view path) {
  return path.starts_with(kCommandPrefix);
}

std::expected<std::string, Refusal> admit(const CommandRequest& request) {
  auto refuse = [](std::string text) { return std::unexpected(Refusal{403, std::move(text)}); };
  if (request.method != "POST") return refuse("Commands are sent with POST");
  if (request.origin && *request.origin != kOrigin)
    return refuse("Commands come only from Mivra's own page");
  if (!request.from_app_view) return refuse("Commands come only from Mivra's own window");
  if (!is_app_address(request.page_address))
    return refuse("Commands come only from Mivra's own page");
  if (!is_command_path(request.path)) return refuse("Not a command address");
  std::string name = percent_decode(request.path.substr(kCommandPrefix.size()));
  if (name.empty()) return refuse("Missing command name");
  return name;
}

FileHeaders file_headers(std::string_view content_type, std::string_view content_policy) {
  FileHeaders answer{std::string(content_type), {}};
  if (content_type == "text/html") {
    answer.content_type = "text/html; charset=utf-8";
    answer.headers.emplace_back("Content-Security-Policy", std::string(content_policy));
  }
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

std::string percent_decode(std::string_view text) {
  return text::decode_lossy(text::percent_decode(text));
}

}  // namespace platform::app_scheme
