/*
 * Every tool of a job goes through spawn, which records its process id in the shared State. It
 * does so under the same mutex that cancel and begin_publish take, so cancelling, publishing and
 * starting a tool exclude one another. wait or the ProcessGuard destructor removes the id once the
 * tool has ended. A thread-local handle, installed by CurrentScope, ties the free functions to the
 * job running on that thread.
 */
#include "processor/cancellation/cancellation.h"

#include <algorithm>

namespace processor::cancellation {
namespace {

// Empty outside any job. Each thread sees only the handle it installed itself.
thread_local std::optional<Cancellation> CURRENT;

}  // namespace

Cancellation::Cancellation() : state_(std::make_shared<State>()) {}

bool Cancellation::cancel() {
  std::lock_guard lock(state_->mutex);
  // Checked under the mutex, so a cancel and begin_publish never both succeed.
  if (state_->publishing.load()) return false;
  state_->cancelled.store(true);
  // The groups are signalled but not waited for. Their ids drop out as each waiter releases its
  // guard.
  for (pid_t pid : state_->processes) tool_runtime::kill_group(pid);
  return true;
}

ProcessStatus Cancellation::begin_publish() {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled.load()) return process_fail(ProcessError::cancelled());
  state_->publishing.store(true);
  return {};
}

void Cancellation::clear_publishing() {
  state_->publishing.store(false);
}
void Cancellation::set_shutdown() {
  state_->shutdown.store(true);
}
bool Cancellation::cancelled() const {
  return state_->cancelled.load();
}
bool Cancellation::publishing() const {
  return state_->publishing.load();
}
bool Cancellation::shutdown() const {
  return state_->shutdown.load();
}

std::vector<pid_t> Cancellation::processes() const {
  std::lock_guard lock(state_->mutex);
  return state_->processes;
}

// The outer handle is moved aside and the destructor restores it, so nested scopes unwind in
// order.
CurrentScope::CurrentScope(const Cancellation& handle) : previous_(std::move(CURRENT)) {
  CURRENT = handle;
}

CurrentScope::~CurrentScope() {
  CURRENT = std::move(previous_);
}

void ProcessGuard::release() {
  // A guard that was already released or moved from holds -1, so a second release, such as the
  // destructor's after wait, does nothing.
  if (pid_ <= 0) return;
  std::lock_guard lock(handle_.state_->mutex);
  std::erase(handle_.state_->processes, pid_);
  pid_ = -1;
}

Cancellation current() {
  // The copy shares the installed handle's state.
  return CURRENT ? *CURRENT : Cancellation();
}

ProcessStatus check() {
  if (CURRENT && CURRENT->cancelled()) return process_fail(ProcessError::cancelled());
  return {};
}

ProcessResult<std::pair<tool_runtime::Child, ProcessGuard>> spawn(
    const tool_runtime::Command& command, const tool_runtime::StartOptions& options) {
  Cancellation handle = current();
  // Start and record under the lock, so no tool starts after a cancel and none
  // started before it escapes the kill.
  std::lock_guard lock(handle.state_->mutex);
  // Refused before starting, so a cancelled job starts no new tool.
  if (handle.state_->cancelled.load()) return process_fail(ProcessError::cancelled());
  auto child = tool_runtime::start(command, options);
  if (!child) return process_fail(ProcessError::io(child.error()));
  // The id is recorded before the lock drops, so a cancel that takes the lock next already sees
  // it.
  handle.state_->processes.push_back(child->pid());
  const pid_t pid = child->pid();
  return std::pair<tool_runtime::Child, ProcessGuard>(std::move(*child), ProcessGuard(handle, pid));
}

ProcessResult<tool_runtime::ExitStatus> wait(tool_runtime::Child& child, ProcessGuard& guard) {
  auto ended = child.wait_exit();
  // Released after the tool has exited but before reap frees its id.
  guard.release();
  if (!ended) return process_fail(ProcessError::io(ended.error()));
  auto status = child.reap();
  if (!status) return process_fail(ProcessError::io(status.error()));
  return *status;
}

ProcessResult<tool_runtime::Output> output(const tool_runtime::Command& command) {
  auto spawned = spawn(command, {.pipe_stdout = true, .pipe_stderr = true});
  if (!spawned) return process_fail(spawned.error());
  auto& [child, guard] = *spawned;
  tool_runtime::Output result;
  // Both pipes are read to their end before waiting, so a tool that fills a pipe cannot stall the
  // wait.
  if (auto read = child.read_all(&result.out, &result.err); !read) {
    return process_fail(ProcessError::io(read.error()));
  }
  auto status = wait(child, guard);
  if (!status) return process_fail(status.error());
  result.status = *status;
  // A tool killed by a cancel still ends with some status. This check turns that status into
  // Cancelled.
  if (current().cancelled()) return process_fail(ProcessError::cancelled());
  return result;
}

}  // namespace processor::cancellation
