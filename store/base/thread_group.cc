/*
 * Owns a set of task threads behind one mutex. start() admits tasks until stop() flips the
 * stopping flag, which also wakes pause() through the condition variable. stop() then joins every
 * thread.
 */
#include "store/base/thread_group.h"

#include <system_error>

namespace threads {

Group::~Group() {
  stop();
}

bool Group::start(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Reaps the threads whose flag is set; join returns at once because setting the flag is the
  // thread's last step.
  std::erase_if(members_, [](Member& member) {
    if (!member.finished->load()) return false;
    member.thread.join();
    return true;
  });
  // Shared between the thread and its Member entry, so the group can read it while the thread
  // still runs.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([task = std::move(task), finished] {
      try {
        task();
      } catch (...) {
        // An escaping exception would end the process.
      }
      finished->store(true);
    });
    members_.push_back(Member{std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Group::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns the predicate's value, true once stopping, so the negation
  // gives true for a full sleep.
  return !stopping_changed_.wait_for(lock, length, [this] { return stopping_; });
}

bool Group::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Group::stop() {
  std::vector<Member> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Joining happens after the lock is released, so tasks that call pause() or stopping() can
    // still finish.
    running.swap(members_);
  }
  stopping_changed_.notify_all();
  for (Member& member : running) member.thread.join();
}

}  // namespace threads
