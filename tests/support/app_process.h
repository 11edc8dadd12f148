#pragma once
// Runs the application binary in a temporary home and talks to it from outside:
// its bridge port, its exit status, its log and what its dialogs said.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/wait.h"

namespace app_test {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:`port`; none when nothing answers.
std::optional<HttpAnswer> http(std::uint16_t port, const std::string& method,
                               const std::string& target, const std::string& body = {},
                               const std::vector<std::string>& headers = {});

class Home;

// True when the application's bridge in `home` answers /health with 200.
bool answers_health(const Home& home);

// A free loopback port, so test runs on one machine do not meet on the bridge's
// fixed one.
std::uint16_t free_port();

// A home folder tree (HOME, XDG_*), the files the test hooks write and the
// bridge port (0: the application's own fixed port).
class Home {
 public:
  Home(const std::filesystem::path& root, std::uint16_t bridge_port);
  std::uint16_t port() const;
  std::map<std::string, std::string> environment() const;
  std::filesystem::path log_file() const;
  std::filesystem::path dialog_log() const { return root_ / "dialogs.jsonl"; }
  std::filesystem::path data_dir() const;
  const std::filesystem::path& root() const { return root_; }
  // The application's settings file in this home.
  std::filesystem::path settings_file() const {
    return root_ / "data" / MIVRA_APP_ID / "settings.json";
  }
  // Records the desktop set-up as done, so its dialog does not cover the page.
  void finish_desktop_setup() const;

 private:
  std::filesystem::path root_;
  std::uint16_t bridge_port_;
};

class AppProcess {
 public:
  // Starts the application with the home's environment plus `extra`, and the
  // launch arguments `args` after the program path.
  AppProcess(const Home& home, std::map<std::string, std::string> extra = {},
             std::vector<std::string> args = {}, std::filesystem::path program = {});
  ~AppProcess();  // kills a process that is still running
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The exit status once the process ended within `limit`; none otherwise.
  // -signal when a signal ended it.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void signal(int number);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Page-script prelude (MIVRA_TEST_PAGE_SCRIPT): `await until(probe)` answers
// probe's first truthy value, polling every 50 ms, or null after `tries` polls (20 s).
inline constexpr const char* kPageHelpers = R"JS(
  const until = async (probe, tries = 400) => {
    for (let tried = 0; tried < tries; tried++) {
      const found = probe();
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return null;
  };
)JS";

// Page-script prelude: `await call(name, args)` answers the command's parsed
// result and throws with its error text on any other status than 200.
inline constexpr const char* kPageCall = R"JS(
  const call = async (name, args) => {
    const response = await fetch('/__ipc/' + name, {method: 'POST', body: JSON.stringify(args ?? {})});
    const text = await response.text();
    if (response.status !== 200) throw new Error(name + ': ' + text);
    return JSON.parse(text);
  };
)JS";

// Page-script prelude: `await call(name, args)` answers [status, body text]
// of one command, refusals and errors included.
inline constexpr const char* kPageCallStatus = R"JS(
  const call = async (name, args) => {
    const answer = await fetch('/__ipc/' + name, {method: 'POST', body: JSON.stringify(args)});
    return [answer.status, await answer.text()];
  };
)JS";

using test_support::wait_until;

// What MIVRA_TEST_PAGE_SCRIPT answered, once the page wrote it to `file`;
// none when it did not within `limit`.
std::optional<std::string> page_result(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit);

// The same answer read as JSON; null when the page never answered.
nlohmann::json page_json(const std::filesystem::path& file, std::chrono::milliseconds limit);

std::string read_text(const std::filesystem::path& path);

// `text` with every `name` in it replaced by `value` (how page scripts get their inputs).
std::string filled(std::string text, const std::string& name, const std::string& value);

}  // namespace app_test
