/*
 * Builds yt-dlp command lines and reads yt-dlp's error text into a sentence and an error kind.
 * command adds fixed options, an ffmpeg location when that file exists, a deno runtime when "deno
 * --version" answers within kDenoCheckLimit, and the browser CookieBrowser holds. Each call starts
 * deno again, so building a command can block for up to three seconds. The browser table serves
 * both CookieBrowser, which stores a position in it, and browser_sessions, which probes its
 * profile folders. read_download_failure feeds download_error and download_failure, and it and
 * transient match phrases on lower_for_matching's output.
 */
#include "processor/youtube/command.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "store/base/utf8.h"
#include "tool_runtime/tools.h"

namespace processor::youtube {
namespace {

namespace fs = std::filesystem;

// id is what yt-dlp receives and set accepts; name is shown to the user.
struct Browser {
  const char* id;
  const char* name;
  // Profile folders, relative to the configuration folder ("config:") or the
  // home folder ("home:"), where yt-dlp looks for the browser's cookies.
  std::array<const char*, 3> profiles;
};

// Order matters: CookieBrowser stores position plus one, and browser_sessions lists in this order.
// Safari has no profiles, so it is never listed but can still be set.
constexpr std::array<Browser, 7> kBrowsers = {{
    {"chrome", "Google Chrome", {"config:google-chrome", nullptr, nullptr}},
    {"brave", "Brave Browser", {"config:BraveSoftware/Brave-Browser", nullptr, nullptr}},
    {"firefox",
     "Firefox",
     {"home:.mozilla/firefox", "home:snap/firefox/common/.mozilla/firefox",
      "home:.var/app/org.mozilla.firefox/.mozilla/firefox"}},
    {"edge", "Microsoft Edge", {"config:microsoft-edge", nullptr, nullptr}},
    {"safari", "Safari", {nullptr, nullptr, nullptr}},  // not made for Linux
    {"vivaldi", "Vivaldi", {"config:vivaldi", nullptr, nullptr}},
    {"opera", "Opera", {"config:opera", nullptr, nullptr}},
}};

constexpr auto kDenoCheckLimit = std::chrono::seconds(3);

// Tries HOME when non-empty, then the password entry. An empty result makes profile folders
// relative to the working directory.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

fs::path config_folder(const fs::path& home) {
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (const char* config = std::getenv("XDG_CONFIG_HOME");
      config && *config && fs::path(config).is_absolute()) {
    return config;
  }
  return home / ".config";
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  return fs::is_regular_file(path, ec);
}

// Runs "deno --version" directly; a deno that cannot start, fails or hangs
// counts as absent.
bool deno_answers(const fs::path& deno) {
  tool_runtime::Command version{deno.string(), {"--version"}};
  auto child = tool_runtime::start(version, {.pipe_stdout = true, .pipe_stderr = true});
  if (!child) return false;
  // One deadline covers the whole run. Both pipes are drained while waiting so that deno cannot
  // block on a full pipe.
  const auto deadline = std::chrono::steady_clock::now() + kDenoCheckLimit;
  bool out_open = true;
  bool err_open = true;
  char buffer[4096];
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // On timeout the process group is killed and reaped so no child is left behind.
      tool_runtime::kill_group(child->pid());
      (void)child->wait();
      return false;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {child->stdout_fd(), POLLIN, 0};
    if (err_open) fds[count++] = {child->stderr_fd(), POLLIN, 0};
    if (::poll(fds, count, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      // Any other poll error leaves the loop and falls through to waiting on the child.
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read of zero, meaning end of file, or a failure other than EINTR marks that stream as
      // closed.
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      if (fds[i].fd == child->stdout_fd())
        out_open = false;
      else
        err_open = false;
    }
  }
  child->close_stdout();
  child->close_stderr();
  auto status = child->wait();
  return status && status->success();
}

}  // namespace

tool_runtime::Command command(const CookieBrowser& cookies) {
  tool_runtime::Command cmd{tool_runtime::tool("yt-dlp").string(), {}};
  // With --ignore-config, no yt-dlp configuration file can add options to these runs.
  cmd.add({"--ignore-config", "--no-playlist", "--socket-timeout", "15"});
  const fs::path ffmpeg = tool_runtime::tool("ffmpeg");
  if (names_regular_file(ffmpeg)) cmd.add({"--ffmpeg-location", ffmpeg.string()});
  const fs::path deno = tool_runtime::resolve_tool(tool_runtime::current_executable(), "deno");
  if (deno_answers(deno)) cmd.add({"--js-runtimes", "deno:" + deno.string()});
  if (const std::string browser = cookies.id(); !browser.empty()) {
    cmd.add({"--cookies-from-browser", browser});
  }
  return cmd;
}

Status CookieBrowser::set(std::string_view id) {
  // An empty id clears the choice.
  if (id.empty()) {
    index_.store(0, std::memory_order_relaxed);
    return {};
  }
  for (std::size_t i = 0; i < kBrowsers.size(); ++i) {
    // Matching is exact, so "Chrome" is refused. An unknown id leaves the previous choice in
    // place.
    if (id == kBrowsers[i].id) {
      // Relaxed order is enough because the index is the only shared value and nothing else is
      // published with it.
      index_.store(static_cast<unsigned>(i + 1), std::memory_order_relaxed);
      return {};
    }
  }
  return fail(std::string(kUnsupportedBrowser));
}

std::string CookieBrowser::id() const {
  const unsigned index = index_.load(std::memory_order_relaxed);
  return index == 0 ? std::string{} : std::string(kBrowsers[index - 1].id);
}

std::vector<std::pair<std::string, std::string>> browser_sessions() {
  const fs::path home = home_folder();
  const fs::path config = config_folder(home);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& browser : kBrowsers) {
    for (const char* profile : browser.profiles) {
      if (!profile) continue;
      const std::string_view spec = profile;
      // substr(7) drops "config:" and substr(5) drops "home:".
      const fs::path folder =
          spec.starts_with("config:") ? config / spec.substr(7) : home / spec.substr(5);
      std::error_code ec;
      if (fs::is_directory(folder, ec)) {
        found.emplace_back(browser.id, browser.name);
        // One existing profile folder is enough, so each browser appears at most once.
        break;
      }
    }
  }
  return found;
}

std::string lower_for_matching(std::string_view raw) {
  // Invalid UTF-8 is decoded lossily first, so next_char always walks valid text.
  const std::string text = text::is_valid_utf8(raw) ? std::string(raw) : text::decode_lossy(raw);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text::next_char(text, pos);
    if (c >= U'A' && c <= U'Z') {
      out += static_cast<char>(c - U'A' + U'a');
    } else if (c == 0x212A) {  // KELVIN SIGN
      out += 'k';
    } else if (c == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      // U+0130 becomes "i" followed by the combining dot U+0307, so "sign in" written with it
      // still matches.
      out += "i\u0307";
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

namespace {

struct ToolFailure {
  const char* sentence;
  ErrorKind kind;
};

// yt-dlp tells what went wrong only in its words: they are read once, here,
// into the sentence and the kind.
ToolFailure read_download_failure(std::string_view stderr_text) {
  // The codes and "nsig" need only ASCII lower case. The checks run in order and the first match
  // wins, so text holding both "403" and "429" reads as 403.
  std::string copy(stderr_text);
  for (char& c : copy) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (copy.find("403") != std::string::npos)
    return {"YouTube media rejected (HTTP 403)", ErrorKind::Failed};
  if (copy.find("429") != std::string::npos)
    return {"YouTube rate limited the download (HTTP error 429)", ErrorKind::Network};
  if (copy.find("nsig") != std::string::npos)
    return {"YouTube signature challenge failed", ErrorKind::Failed};
  // The sign-in phrases are matched on lower_for_matching's output, which also folds U+212A and
  // U+0130.
  const std::string lower = lower_for_matching(copy);
  for (const char* phrase : {"sign in", "private video", "inappropriate for some users",
                             "age-restricted", "members-only"}) {
    if (lower.find(phrase) != std::string::npos)
      return {"Sign in required for this video", ErrorKind::Failed};
  }
  if (transient(copy)) return {"YouTube connection interrupted", ErrorKind::Network};
  return {"YouTube download failed", ErrorKind::Failed};
}

}  // namespace

const char* download_error(std::string_view stderr_text) {
  return read_download_failure(stderr_text).sentence;
}

ProcessError download_failure(std::string_view stderr_text) {
  const ToolFailure failure = read_download_failure(stderr_text);
  // Only the rate limit and connection cases become network errors; every other case is Failed.
  return failure.kind == ErrorKind::Network ? ProcessError::network(failure.sentence)
                                            : ProcessError::failed(failure.sentence);
}

bool transient(std::string_view text) {
  // Phrases match as substrings, so "http error 5" covers every 5xx status and "connection"
  // matches any text that mentions one.
  const std::string lower = lower_for_matching(text);
  for (const char* phrase :
       {"timed out", "timeout", "connection", "network", "temporary", "resolve", "http error 429",
        "http error 5", "input/output error", "end of file", "the page needs to be reloaded",
        // The ranged fetch's own passing failures.
        "media range request failed", "media range http 429", "media range http 5"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace processor::youtube
