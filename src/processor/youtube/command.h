#pragma once
// yt-dlp's common options, the process-wide cookie browser, and the sentences
// shown for yt-dlp's failures.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/error.h"
#include "store/base/result.h"
#include "tool_runtime/child_process.h"

namespace processor::youtube {

inline constexpr std::string_view kUnsupportedBrowser = "Unsupported browser session";

// yt-dlp with the common options; the caller appends its own arguments.
tool_runtime::Command command(bool allow_cookies);

// "" for none, else one of chrome, brave, firefox, edge, safari, vivaldi, opera.
Status set_cookie_browser(std::string_view id);
// The id in use, "" for none.
std::string cookie_browser();

// (id, application name) of every installed browser, in table order. On Linux
// a browser counts as installed when its profile folder exists.
std::vector<std::pair<std::string, std::string>> browser_sessions();

// One short sentence for yt-dlp's standard error.
const char* download_error(std::string_view stderr_text);
// That sentence as a failure, a passing network fault being of that kind.
ProcessError download_failure(std::string_view stderr_text);

// Whether a failure text looks like a passing network failure.
bool transient(std::string_view text);

// Lower case for matching ASCII phrases: ASCII letters, plus the two
// characters whose lower case is (or starts with) an ASCII letter.
std::string lower_for_matching(std::string_view text);

}  // namespace processor::youtube
