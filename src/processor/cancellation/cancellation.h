#pragma once
// Cancellation of one job: every tool a job starts is recorded here under its
// process group, and one cancel kills them all and refuses new ones. Copies of
// a handle share one state.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "processor/error.h"
#include "tool_runtime/child_process.h"

namespace processor::cancellation {

class ProcessGuard;

class Cancellation {
 public:
  Cancellation();

  // Unless publishing began: marks the job cancelled and kills the process group
  // of every recorded tool (not waiting for them). Answers whether it did.
  bool cancel();
  // The fence before files are committed: fails with Cancelled when the job was
  // cancelled, else from now on every cancel is refused.
  ProcessStatus begin_publish();
  // Lets a job whose publish failed be cancelled again.
  void clear_publishing();
  // Marks an application exit, set right before cancel at shutdown.
  void set_shutdown();

  bool cancelled() const;
  bool publishing() const;
  bool shutdown() const;
  // Process ids of the tools started through this handle and not yet waited for.
  std::vector<pid_t> processes() const;
  // True when both handles share one state.
  bool same_as(const Cancellation& other) const { return state_ == other.state_; }

  // Runs `body` with this handle as the calling thread's current one, then puts
  // back what was there before.
  template <class Body>
  decltype(auto) enter(Body&& body) const;

 private:
  friend class ProcessGuard;
  friend ProcessResult<std::pair<tool_runtime::Child, ProcessGuard>> spawn(
      const tool_runtime::Command&, const tool_runtime::StartOptions&);

  struct State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> publishing{false};
    std::atomic<bool> shutdown{false};
    mutable std::mutex mutex;
    std::vector<pid_t> processes;
  };

  std::shared_ptr<State> state_;
};

// Installs a handle as the calling thread's current one for its lifetime.
class CurrentScope {
 public:
  explicit CurrentScope(const Cancellation& handle);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  std::optional<Cancellation> previous_;
};

template <class Body>
decltype(auto) Cancellation::enter(Body&& body) const {
  CurrentScope scope(*this);
  return std::forward<Body>(body)();
}

// The registration of one started tool; removes its id from the handle when
// destroyed, which happens once the tool has been waited for.
class ProcessGuard {
 public:
  ProcessGuard(Cancellation handle, pid_t pid) : handle_(std::move(handle)), pid_(pid) {}
  ProcessGuard(ProcessGuard&& other) noexcept
      : handle_(other.handle_), pid_(std::exchange(other.pid_, -1)) {}
  ProcessGuard& operator=(ProcessGuard&&) = delete;
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard() { release(); }
  void release();

 private:
  Cancellation handle_;
  pid_t pid_;
};

// The calling thread's handle, or a fresh one nothing else knows (so a tool
// started outside any job is never killed by a cancel).
Cancellation current();

// Fails with Cancelled when the current handle was cancelled.
ProcessStatus check();

// Starts the command as the leader of a new process group and records it under
// the current handle, refusing when that handle was cancelled.
ProcessResult<std::pair<tool_runtime::Child, ProcessGuard>> spawn(
    const tool_runtime::Command& command, const tool_runtime::StartOptions& options);

// Waits for a spawned tool: the guard is released after the tool has ended but
// before its id is freed, so a cancel can never signal a reused id.
ProcessResult<tool_runtime::ExitStatus> wait(tool_runtime::Child& child, ProcessGuard& guard);

// Runs the command to its end with both outputs captured. A cancelled job's
// output is discarded (Cancelled); otherwise the output is answered whatever the
// exit status.
ProcessResult<tool_runtime::Output> output(const tool_runtime::Command& command);

}  // namespace processor::cancellation

namespace processor {
using cancellation::Cancellation;
}  // namespace processor
