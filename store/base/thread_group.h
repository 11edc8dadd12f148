#pragma once
// Threads that belong to an owner instead of the process: each runs one task,
// and stop() cuts every pause short and joins them all, so nothing the owner
// holds is used after it ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace threads {

// Starts a thread the process cannot go on without (the bridge, the job
// worker, the telemetry flusher); when none can start, the process stops with
// "failed to spawn thread".
template <class Task>
std::thread start_essential(Task&& task) {
  try {
    return std::thread(std::forward<Task>(task));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

class Group {
 public:
  Group() = default;
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Runs `task` on a thread of its own. False when the group is stopping or no
  // thread could be started; the task then never runs. Threads whose task
  // ended are joined here, so the group stays as small as what runs.
  bool start(std::function<void()> task);
  // Sleeps for `length` unless the group stops first; false once stopping.
  bool pause(std::chrono::milliseconds length);
  bool stopping() const;
  // Refuses new tasks, wakes every pause and joins every thread. A task that
  // waits on anything but pause() must be ended by its owner first. Must not
  // be called from one of the group's own threads.
  void stop();

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<Member> members_;
};

}  // namespace threads
