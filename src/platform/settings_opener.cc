/*
 * Opens the desktop's notification settings. Each candidate command is tried in order, the first
 * whose program is an executable regular file on PATH is taken, and it is started detached with
 * the rest of its words as arguments. notification_settings_programs supplies the default list.
 * When no candidate is found, opening succeeds and does nothing.
 */
#include "platform/settings_opener.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "store/base/files.h"

namespace platform {

namespace {

std::optional<std::filesystem::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to these three folders; empty entries, such as from "::", are skipped
  // below.
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    // Example: "gnome-control-center" with PATH "/usr/local/bin:/usr/bin" becomes
    // "/usr/bin/gnome-control-center" if it is only found there.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Double fork: the program outlives nothing of ours and leaves no zombie. Its
// exec failure comes back through a pipe that closes at a successful exec.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // argv[0] is the full path that was found, and execv runs that same path.
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int report[2];
  // Both ends close at exec, so a successful exec in the grandchild closes the write end and the
  // parent's read sees end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(files::error_text(errno));
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(files::error_text(error));
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    // The middle child exits at once, with 1 when the second fork failed, so waitpid below returns
    // quickly. The grandchild is then reparented and never becomes our zombie.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // The standard streams go to /dev/null; if that cannot be opened, they are left as they are.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv.data());
    // Only reached when execv failed: its errno goes through the pipe, then the grandchild exits
    // with 127.
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent closes its write end first; otherwise the read below would never see end of file.
  int status = 0;
  // This waits only for the middle child, which exits right after its fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means exec failed, and its errno becomes the error text. End of file means exec
  // succeeded or no grandchild was started.
  if (got == static_cast<ssize_t>(sizeof error)) return fail(files::error_text(error));
  // A failed second fork shows up here, e.g. as "Could not start gnome-control-center".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(std::string("Could not start ") + program.filename().string());
  }
  return {};
}

class SpawningSettingsOpener final : public SettingsOpener {
 public:
  explicit SpawningSettingsOpener(std::vector<std::vector<std::string>> candidates)
      : candidates_(std::move(candidates)) {}

  Status open_notification_settings() override {
    for (const auto& candidate : candidates_) {
      // An empty candidate has no program name and is skipped.
      if (candidate.empty()) continue;
      if (auto program = on_path(candidate.front())) {
        // Only the first candidate found is started; if it fails to start, the failure is returned
        // and later candidates are not tried.
        return spawn_detached(*program, {candidate.begin() + 1, candidate.end()});
      }
    }
    return {};
  }

 private:
  std::vector<std::vector<std::string>> candidates_;
};

}  // namespace

std::vector<std::vector<std::string>> notification_settings_programs() {
  return {{"gnome-control-center", "notifications"},
          {"systemsettings", "kcm_notifications"},
          {"xfce4-notifyd-config"}};
}

std::shared_ptr<SettingsOpener> make_settings_opener(
    std::vector<std::vector<std::string>> candidates) {
  return std::make_shared<SpawningSettingsOpener>(std::move(candidates));
}

}  // namespace platform
