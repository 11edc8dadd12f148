/*
 * Implements the runtime's thread lanes and call limits. Each ThreadPool thread loops in work(),
 * sleeping on one condition variable until a task or a stop arrives, and submit() adds a thread
 * only when queued tasks outnumber idle ones. The destructor lets the queue drain before joining,
 * while stop() throws the queue away. end_back_end then shuts the back end down in a fixed order.
 */
#include "app/runtime.h"

#include "bridge/bridge.h"
#include "jobs/job_queue.h"
#include "library/scan.h"
#include "net/https.h"
#include "store/base/thread_group.h"
#include "store/logger.h"

namespace app {

// A limit of zero becomes one, and one thread starts right away.
ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {
  std::lock_guard lock(mutex_);
  grow_locked();
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // work() returns only once the queue is empty, so tasks still queued run before these joins
  // finish.
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropping_ = true;
    dropped.swap(tasks_);
    // Moving the threads out under the lock leaves threads_ empty, so the destructor that follows
    // joins nothing.
    threads.swap(threads_);
  }
  wake_.notify_all();
  dropped.clear();  // their answers go now, not after the running tasks
  for (auto& thread : threads) thread.join();
}

void ThreadPool::grow_locked() {
  threads_.emplace_back([this] { work(); });
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (dropping_) return;  // the task ends with this call, outside the lock
    tasks_.push_back(std::move(task));
    // Grows only when waiting tasks exceed idle workers. For example, two idle threads and three
    // queued tasks add one thread, if the limit allows.
    if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        grow_locked();
      } catch (...) {
        // No thread to spare: the task waits for one of those running.
      }
    }
  }
  wake_.notify_one();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // idle_ counts the threads blocked here, and submit compares it with the queue length.
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // The queue is empty here only when stopping_ is set, so the thread ends; with tasks left it
      // keeps running them even after a stop.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // The task answers its own failures; an escaping exception must not end the process.
    }
  }
}

void Runtime::stop() {
  tools->stop();
  for (ThreadPool* lane : {&tasks, &blocking, &network, &previews, &storyboards}) lane->stop();
}

void end_back_end(const BackEnd& parts) {
  if (parts.transfers) parts.transfers->halt();
  if (parts.queue) parts.queue->close();
  if (parts.background) parts.background->stop();
  if (parts.scans) parts.scans->stop_scans();
  if (parts.runtime) parts.runtime->stop();
  if (parts.bridge) parts.bridge->stop();
}

CallLimit::CallLimit(std::size_t limit, std::string name) : limit_(limit), name_(std::move(name)) {}

bool CallLimit::admit() {
  {
    std::lock_guard lock(mutex_);
    // A successful admit re-arms the log, so the next refusal after it is logged again.
    if (in_flight_ < limit_) {
      ++in_flight_;
      refusing_ = false;
      return true;
    }
    if (refusing_) return false;
    refusing_ = true;
  }
  // Logged outside the lock, and only for the first refusal of a run.
  logger::write("Dropping " + name_ + " calls: " + std::to_string(limit_) + " already in flight");
  return false;
}

void CallLimit::release() {
  std::lock_guard lock(mutex_);
  // The guard keeps an unmatched release from wrapping the count below zero.
  if (in_flight_ > 0) --in_flight_;
}

}  // namespace app
