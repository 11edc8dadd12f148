#pragma once
// yt-dlp's common options, the browser it reads cookies from, and the
// sentences shown for yt-dlp's failures.
#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/error.h"
#include "store/base/result.h"
#include "tool_runtime/child_process.h"

namespace processor::youtube {

inline constexpr std::string_view kUnsupportedBrowser = "Unsupported browser session";

// The browser whose signed-in session yt-dlp reads cookies from; the user
// chooses it, every yt-dlp run reads it, from any thread.
class CookieBrowser {
 public:
  // "" for none, else one of chrome, brave, firefox, edge, safari, vivaldi, opera.
  Status set(std::string_view id);
  // The id in use, "" for none.
  std::string id() const;

 private:
  std::atomic<unsigned> index_{0};  // one past the browser's table entry; zero for none
};

// yt-dlp with the common options, reading cookies from `cookies`' browser when
// one is chosen; the caller appends its own arguments.
tool_runtime::Command command(const CookieBrowser& cookies);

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
