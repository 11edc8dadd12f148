#include "platform/process.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/base/files.h"

namespace platform {

namespace {

class RunningProcess final : public Process {
 public:
  RunningProcess(std::vector<std::string> args, std::filesystem::path executable,
                 std::function<void(int)> exit)
      : args_(std::move(args)), executable_(std::move(executable)), exit_(std::move(exit)) {}

  std::vector<std::string> args() const override { return args_; }
  std::filesystem::path executable() const override { return executable_; }
  void exit(int status) override {
    if (exit_) exit_(status);
  }

  Status restart(const std::function<void()>& clean_up) override {
    if (executable_.empty()) return fail(std::string("Mivra could not find its own program"));
    if (::access(executable_.c_str(), X_OK) != 0) return fail(files::error_text(errno));
    if (clean_up) clean_up();
    // Nothing of this run leaks into the next: every descriptor but the
    // standard three closes at exec (the bridge's listener with them, so the
    // new run can bind its port), and signals start as a fresh process has them.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    std::string program = executable_.string();
    char* argv[] = {program.data(), nullptr};
    ::execv(program.c_str(), argv);
    return fail(files::error_text(errno));
  }

 private:
  std::vector<std::string> args_;
  std::filesystem::path executable_;
  std::function<void(int)> exit_;
};

}  // namespace

std::shared_ptr<Process> make_process(int argc, char** argv, std::function<void(int)> exit) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) executable.clear();
  return std::make_shared<RunningProcess>(std::move(args), std::move(executable), std::move(exit));
}

}  // namespace platform
