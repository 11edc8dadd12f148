/*
 * Decides what the app's web view may load and which requests may reach the command handler. The
 * navigation and response verdicts compare addresses with the app origin or allowed frame origins,
 * requiring an exact prefix followed by a path, a query or a fragment. admit checks the method,
 * the Origin header, the source view, the page address and the path before it percent-decodes the
 * command name.
 */
#include "platform/app_scheme.h"

#include "store/base/utf8.h"

namespace platform::app_scheme {

namespace {

bool is_on_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool has_scheme(std::string_view uri, std::string_view scheme) {
  // A ':' must follow directly. Only the URI's ASCII letters are lowered, so `scheme` must already
  // be lowercase.
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

// "mivra://localhost.evil" or "mivra://localhost:1" are other origins.
bool is_app_address(std::string_view uri) {
  return is_on_origin(uri, kOrigin);
}

Verdict navigation_verdict(std::string_view uri, const std::vector<std::string>& frame_origins) {
  if (is_app_address(uri) || uri == "about:blank" || uri == "about:srcdoc") return Verdict::load;
  for (const auto& origin : frame_origins) {
    if (is_on_origin(uri, origin)) return Verdict::load;
  }
  if (has_scheme(uri, "mailto")) return Verdict::open_outside;
  return Verdict::refuse;
}

Verdict response_verdict(std::string_view uri, bool main_frame_document) {
  // Only top-level documents are checked; subresources and subframe documents always load.
  if (!main_frame_document || is_app_address(uri)) return Verdict::load;
  return Verdict::refuse;
}

bool is_command_path(std::string_view path) {
  return path.starts_with(kCommandPrefix);
}

std::expected<std::string, Refusal> admit(const CommandRequest& request) {
  // Every refusal is a 403. A request without an Origin header passes that step but still needs an
  // app page address.
  auto refuse = [](std::string text) { return std::unexpected(Refusal{403, std::move(text)}); };
  if (request.method != "POST") return refuse("Commands are sent with POST");
  if (request.origin && *request.origin != kOrigin)
    return refuse("Commands come only from Mivra's own page");
  if (!request.from_app_view) return refuse("Commands come only from Mivra's own window");
  if (!is_app_address(request.page_address))
    return refuse("Commands come only from Mivra's own page");
  if (!is_command_path(request.path)) return refuse("Not a command address");
  std::string name = percent_decode(request.path.substr(kCommandPrefix.size()));
  // A name that decodes to empty is refused too, not just a bare prefix.
  if (name.empty()) return refuse("Missing command name");
  return name;
}

FileHeaders file_headers(std::string_view content_type, std::string_view content_policy) {
  FileHeaders answer{std::string(content_type), {}};
  // Only HTML gets the charset and the content policy; every file is marked no-store.
  if (content_type == "text/html") {
    answer.content_type = "text/html; charset=utf-8";
    answer.headers.emplace_back("Content-Security-Policy", std::string(content_policy));
  }
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

std::string percent_decode(std::string_view text) {
  // The percent-decoded bytes go through text::decode_lossy before being returned.
  return text::decode_lossy(text::percent_decode(text));
}

}  // namespace platform::app_scheme
