#include "tool_runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

extern char** environ;

namespace tool_runtime {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool is_executable_file(const std::string& path, int* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// The search path lookup happens before the start: the child may only make
// async-signal-safe calls, and execvp allocates.
std::expected<std::string, int> locate(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  const std::string search = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  int first_error = ENOENT;
  std::size_t begin = 0;
  while (begin <= search.size()) {
    std::size_t end = search.find(':', begin);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(begin, end - begin);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    int err = 0;
    if (is_executable_file(candidate, &err)) return candidate;
    if (err == EACCES) first_error = EACCES;
    begin = end + 1;
  }
  return std::unexpected(first_error);
}

struct ChildSetup {
  const char* path;
  char* const* argv;
  int null_fd;
  int out_fd;
  int err_fd;
  int report_fd;
  pid_t parent;
};

// Runs in the new process while it still shares the starter's memory (see
// start()): async-signal-safe calls only, no writes outside its own stack
// but the report pipe.
int exec_child(void* data) {
  const auto& setup = *static_cast<const ChildSetup*>(data);
  // Every signal is blocked on entry. A handler of the application must not
  // run here on shared memory, and dispositions set to "ignore" survive exec
  // (a tool must see SIGPIPE normally): all go back to the default before
  // anything is unblocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above took effect.
  if (getppid() != setup.parent) _exit(127);

  auto fail = [&](int err) {
    (void)!write(setup.report_fd, &err, sizeof err);
    _exit(127);
  };
  if (dup2(setup.null_fd, 0) < 0) fail(errno);
  if (setup.out_fd >= 0 && dup2(setup.out_fd, 1) < 0) fail(errno);
  if (setup.err_fd >= 0 && dup2(setup.err_fd, 2) < 0) fail(errno);
  // Nothing but 0-2 (and the close-on-exec report pipe) reaches the tool.
  if (setup.report_fd > 3) close_range(3, static_cast<unsigned>(setup.report_fd - 1), 0);
  close_range(static_cast<unsigned>(setup.report_fd + 1), ~0U, 0);
  execve(setup.path, setup.argv, environ);
  fail(errno);
  _exit(127);
}

// Starts the new process the way posix_spawn does: sharing this process's
// memory and suspending only the calling thread until the tool is executed.
// A fork would copy the page tables of the whole application first, tens of
// milliseconds for every tool a cut runs.
pid_t spawn(ChildSetup& setup) {
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(exec_child, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStackSize);
  errno = err;
  return pid;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (!reaped_ && pid_ > 0) {
    kill_group(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

void Child::close_stdout() {
  close_fd(out_fd_);
}
void Child::close_stderr() {
  close_fd(err_fd_);
}

std::expected<void, int> Child::wait_exit() {
  if (reaped_) return {};
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

std::expected<ExitStatus, int> Child::reap() {
  if (reaped_) return std::unexpected(ECHILD);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  reaped_ = true;
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::expected<ExitStatus, int> Child::wait() {
  if (auto ended = wait_exit(); !ended) return std::unexpected(ended.error());
  return reap();
}

std::expected<void, int> Child::read_all(std::string* out, std::string* err) {
  char buffer[8192];
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out_fd_;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(errno);
      }
      if (n == 0) {
        is_out ? close_stdout() : close_stderr();
        continue;
      }
      std::string* sink = is_out ? out : err;
      if (sink) sink->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return {};
}

std::expected<Child, int> start(const Command& command, const StartOptions& options) {
  auto path = locate(command.program);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> strings;
  strings.reserve(command.args.size() + 1);
  strings.push_back(command.program);
  strings.insert(strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(errno);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd :
         {&null_fd, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report[0], &report[1]})
      close_fd(*fd);
  };
  if ((options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    cleanup();
    return std::unexpected(err);
  }

  ChildSetup setup{path->c_str(), argv.data(), null_fd,   out_pipe[1],
                   err_pipe[1],   report[1],   ::getpid()};
  const pid_t pid = spawn(setup);
  if (pid < 0) {
    const int err = errno;
    cleanup();
    return std::unexpected(err);
  }
  // Also from this side, so the group exists before anyone can signal it.
  ::setpgid(pid, pid);
  close_fd(null_fd);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(report[1]);

  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);
  Child child(pid, out_pipe[0], err_pipe[0]);
  if (n > 0) {
    (void)child.wait();
    return std::unexpected(exec_error != 0 ? exec_error : ENOEXEC);
  }
  return child;
}

void Stop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (pid_t pid : processes_) kill_group(pid);
}

bool Stop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::vector<pid_t> Stop::processes() const {
  std::lock_guard lock(mutex_);
  return processes_;
}

std::expected<Output, int> capture(const Command& command, Stop* stop) {
  constexpr StartOptions kPiped{.pipe_stdout = true, .pipe_stderr = true};
  std::expected<Child, int> child = std::unexpected(ECANCELED);
  if (!stop) {
    child = start(command, kPiped);
  } else {
    // Started and registered under the lock, so no tool starts after a stop
    // and none started before it escapes the kill.
    std::lock_guard lock(stop->mutex_);
    if (!stop->stopped_) child = start(command, kPiped);
    if (child) stop->processes_.push_back(child->pid());
  }
  if (!child) return std::unexpected(child.error());
  // Unregistered once the tool has ended but before it is reaped (here or by
  // the child's end), so a stop never signals a reused id.
  struct Registration {
    Stop* stop;
    pid_t pid;
    void release() {
      if (!stop) return;
      std::lock_guard lock(stop->mutex_);
      std::erase(stop->processes_, pid);
      stop = nullptr;
    }
    ~Registration() { release(); }
  } registration{stop, child->pid()};

  Output output;
  if (auto read = child->read_all(&output.out, &output.err); !read)
    return std::unexpected(read.error());
  if (auto ended = child->wait_exit(); !ended) return std::unexpected(ended.error());
  registration.release();
  auto status = child->reap();
  if (!status) return std::unexpected(status.error());
  if (stop && stop->stopped()) return std::unexpected(ECANCELED);
  output.status = *status;
  return output;
}

void kill_group(pid_t pid) {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

}  // namespace tool_runtime
