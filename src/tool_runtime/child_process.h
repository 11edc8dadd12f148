#pragma once
// Starting outside programs. Every tool runs as the leader of its own process
// group (so one signal reaches everything it started), reads /dev/null as
// standard input (a terminal there would stop a background group with SIGTTIN /
// SIGTTOU), inherits no descriptor but 0-2, and is killed when the thread that
// started it goes away (PR_SET_PDEATHSIG), so a crashed application leaves no
// tool writing into a staging folder.
#include <sys/types.h>

#include <expected>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace tool_runtime {

// A program and its arguments. `program` is a path, or a bare name looked up on
// the search path at start.
struct Command {
  std::string program;
  std::vector<std::string> args;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& add(std::initializer_list<std::string> values) {
    args.insert(args.end(), values);
    return *this;
  }
  Command& add(const std::vector<std::string>& values) {
    args.insert(args.end(), values.begin(), values.end());
    return *this;
  }
};

// How a program ended.
struct ExitStatus {
  int code = -1;   // exit code, -1 when killed by a signal
  int signal = 0;  // terminating signal, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

struct StartOptions {
  bool pipe_stdout = false;  // otherwise inherited
  bool pipe_stderr = false;  // otherwise inherited
};

// A started program. Move-only; owns the read ends of its pipes. A child that
// is destroyed without having been waited for is killed (with its group) and
// reaped, so no zombie and no orphan tool outlives its owner.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int out_fd, int err_fd)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), reaped_(pid <= 0) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_stdout();
  void close_stderr();

  // Waits until the program has ended but leaves it unreaped, so its process id
  // (and group id) cannot be reused while a canceller may still signal it.
  // Answers errno on failure.
  std::expected<void, int> wait_exit();
  // Reaps the ended program and answers its status.
  std::expected<ExitStatus, int> reap();
  // Both of the above.
  std::expected<ExitStatus, int> wait();

  // Reads every piped stream to its end (concurrently, so neither pipe can fill
  // and block the program). Answers errno on failure.
  std::expected<void, int> read_all(std::string* out, std::string* err);

 private:
  void release();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = true;
};

// Starts the command in a new process group. Answers errno when it cannot start
// (not found, not executable, out of resources).
std::expected<Child, int> start(const Command& command, const StartOptions& options);

// The stop of tools run outside any job (previews, probes for the window):
// the application holds one and stops it at exit, which kills the process
// group of every tool running through it and refuses every later start, so
// no command waits on a tool that would never end. Shared between threads.
class Stop {
 public:
  Stop() = default;
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Kills the group of every registered tool (not waiting for them) and
  // refuses new starts from now on.
  void stop();
  bool stopped() const;
  // Process ids of the registered tools not yet waited for.
  std::vector<pid_t> processes() const;

 private:
  friend std::expected<Output, int> capture(const Command& command, Stop* stop);
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<pid_t> processes_;
};

// Starts the command with both outputs piped, reads them to the end and waits.
// With `stop`, the tool is registered there while it runs: a start after the
// stop, and a run the stop ended, answer ECANCELED.
std::expected<Output, int> capture(const Command& command, Stop* stop = nullptr);

// Sends SIGKILL to the whole process group led by `pid`; delivery errors ignored.
void kill_group(pid_t pid);

}  // namespace tool_runtime
