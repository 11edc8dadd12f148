/*
 * Launches the application binary as a child process in a throwaway home and reaches it from
 * outside. Home lays out the HOME and XDG folders and builds the environment that points the
 * application at them. AppProcess merges that environment over the test's own, forks and execs,
 * then waits for, signals or kills the child. http speaks raw HTTP/1.1 over loopback to the bridge
 * port Home chooses, and page_result and page_json poll for the file a page script writes.
 */
#include "tests/support/app_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

// The test runner's environment, copied so the child keeps those variables beneath the ones the
// home sets.
extern char** environ;

namespace app_test {

std::optional<HttpAnswer> http(std::uint16_t port, const std::string& method,
                               const std::string& target, const std::string& body,
                               const std::vector<std::string>& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A five-second receive timeout bounds each recv, so a bridge that accepts but never answers
  // cannot stall the read loop.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  // Content-Length goes out for any body and for every POST, so an empty POST carries 0.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  // Connection: close lets this loop read until the server closes; a timeout or error also ends it
  // with whatever arrived.
  for (;;) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  auto split = reply.find("\r\n\r\n");
  if (split == std::string::npos || reply.size() < 12) return std::nullopt;
  HttpAnswer answer;
  // The code sits at bytes 9 to 11 of the status line: in "HTTP/1.1 404 Not Found" they read 404.
  answer.status = std::atoi(reply.substr(9, 3).c_str());
  answer.head = reply.substr(0, split);
  answer.body = reply.substr(split + 4);
  return answer;
}

// Binding to port 0 lets the system pick an unused loopback port, read back with getsockname
// before the socket is closed.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

Home::Home(const std::filesystem::path& root, std::uint16_t bridge_port)
    : root_(root), bridge_port_(bridge_port) {
  for (const char* folder : {"home", "data", "state", "cache", "config"}) {
    std::filesystem::create_directories(root_ / folder);
  }
}

std::uint16_t Home::port() const {
  return bridge_port_ ? bridge_port_ : 43121;
}

std::map<std::string, std::string> Home::environment() const {
  std::map<std::string, std::string> env = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_STATE_HOME", (root_ / "state").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"MIVRA_TEST_DIALOG_LOG", dialog_log().string()},
      // Nothing answers here: uploads fail at once instead of leaving the machine.
      {"MIVRA_API_BASE", "https://127.0.0.1:9"},
      {"MIVRA_ANALYTICS_BASE", "https://127.0.0.1:9"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  };
  // Only a nonzero port is passed on; with 0 the application keeps its own port, which port() then
  // reports.
  if (bridge_port_) env["MIVRA_TEST_BRIDGE_PORT"] = std::to_string(bridge_port_);
  return env;
}

bool answers_health(const Home& home) {
  auto answer = http(home.port(), "GET", "/health");
  return answer && answer->status == 200;
}

std::filesystem::path Home::log_file() const {
  return root_ / "state" / "Mivra" / "mivra.log";
}
std::filesystem::path Home::data_dir() const {
  return root_ / "data" / "Mivra";
}

void Home::finish_desktop_setup() const {
  test_support::write_file(settings_file(), R"({"desktopSetupVersion": 1})");
}

AppProcess::AppProcess(const Home& home, std::map<std::string, std::string> extra,
                       std::vector<std::string> args, std::filesystem::path program) {
  std::string binary = program.empty() ? std::string(MIVRA_APP_BINARY) : program.string();
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  // argv and envp point into args and texts, which live until after the fork, and both end with
  // nullptr as execve requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> env;
  // Later assignments win: the inherited environment first, then the home's variables, then extra,
  // so a test can override any of them.
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (auto& [name, value] : home.environment()) env[name] = value;
  for (auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> texts;
  for (auto& [name, value] : env) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  // In the child, a failed execve exits with 127, which wait then reports as the status.
  if (pid_ == 0) {
    // stdin from /dev/null, like a desktop launch.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

AppProcess::~AppProcess() {
  // Only a child that wait has not reaped is killed, and it is reaped here so it leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds limit) {
  // A status already collected is answered again without another waitpid, since a child can be
  // reaped only once.
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its code; a signal gives the negated signal number, so SIGKILL reads
      // as -9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Polls every 50 ms until the child ends or the deadline passes; a limit of 0 still checks
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void AppProcess::signal(int number) {
  // Once wait has reaped the child its pid may belong to another process, so no signal is sent
  // then.
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

std::optional<std::string> page_result(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit) {
  // The file must exist and be non-empty, so one created but not yet written does not count as an
  // answer.
  const bool written = wait_until(
      [&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }, limit);
  if (!written) return std::nullopt;
  return read_text(file);
}

nlohmann::json page_json(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto text = page_result(file, limit);
  // An answer that is not valid JSON makes parse throw; only a missing answer gives a null value.
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string filled(std::string text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace app_test
