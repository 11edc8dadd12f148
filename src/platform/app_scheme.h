#pragma once
// Rules of the application's own scheme, kept apart from the web view so they
// can be checked without one: which addresses belong to the app, which
// command requests are admitted.
//
// Command requests: POST mivra://localhost/__ipc/<command> with one JSON object
// as body. Answers: 200 with the result as JSON, 400 with the error text
// (text/plain), 403 with the refusal text when the request is not admitted.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::app_scheme {

inline constexpr std::string_view kScheme = "mivra";
inline constexpr std::string_view kOrigin = "mivra://localhost";
inline constexpr std::string_view kCommandPrefix = "/__ipc/";

// True for an address on the app's own origin ("mivra://localhost/...").
bool is_app_address(std::string_view uri);

// What the window does with a navigation or a response.
enum class Verdict {
  load,
  refuse,
  open_outside,  // handed to the desktop's default handler; the page stays
};

// A navigation, before any request. The web view does not say which frame it
// is for, so anything a frame may show is loaded here and the main frame is
// held to the app by the response verdict. `frame_origins` are the origins a
// frame may show (the website that serves the player page, and the player
// embeds that page nests); "mailto:" goes to the desktop.
Verdict navigation_verdict(std::string_view uri, const std::vector<std::string>& frame_origins);

// A response: the main frame's own document only from the app; everything else
// was already checked as a navigation.
Verdict response_verdict(std::string_view uri, bool main_frame_document);

struct CommandRequest {
  std::string_view method;
  std::string_view path;              // the address's path, still percent-encoded
  std::optional<std::string> origin;  // the first Origin header, if any
  bool from_app_view = false;         // sent by the application's own web view
  std::string_view page_address;      // what that web view's top frame shows
};

struct Refusal {
  int status = 403;
  std::string text;
};

// True when the path is one of the command path's.
bool is_command_path(std::string_view path);

// The command name of an admitted request, or why it is refused.
std::expected<std::string, Refusal> admit(const CommandRequest& request);

// How an interface file is answered, by the window and by the test host alike:
// pages carry the content policy; nothing is cached, so a page and its files
// always come from one build.
struct FileHeaders {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};
FileHeaders file_headers(std::string_view content_type, std::string_view content_policy);

// Percent-decodes a path; bytes that do not form UTF-8 are replaced.
std::string percent_decode(std::string_view text);

}  // namespace platform::app_scheme
