#pragma once
// The command runtime: lanes of threads, one per kind of wait, so a command
// that waits on another service or on a lock never holds a thread that the
// window's own quick commands need.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

// Starts with one thread and grows, while tasks wait for a free one, up to
// `max_threads`; the threads live until the pool ends, which runs what is
// queued and joins them, or until it stops.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on one of the pool's threads. A task that throws ends only itself.
  void submit(std::function<void()> task);
  // Drops the tasks not started yet, and any submitted later, and joins the
  // threads once their running tasks end. From any thread but the pool's own.
  void stop();

  std::size_t threads() const;

 private:
  void work();
  void grow_locked();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool dropping_ = false;
  std::vector<std::thread> threads_;
};

// At most `limit` calls of one kind in flight; a call past it is turned away,
// and each run of turned-away calls is logged once.
class CallLimit {
 public:
  CallLimit(std::size_t limit, std::string name);

  // True when the call may go ahead; it then calls release() once when it ends.
  bool admit();
  void release();

 private:
  const std::size_t limit_;
  const std::string name_;
  std::mutex mutex_;
  std::size_t in_flight_ = 0;
  bool refusing_ = false;
};

struct Runtime {
  // The window's quick local work: the library snapshot and folder operations.
  ThreadPool tasks{4};
  // Job admission with its disk flush, cancellation.
  ThreadPool blocking{8};
  // Calls that wait on another service: the product API, analytics, the
  // notification server, the updater.
  ThreadPool network{8};
  // Drag-outs and source previews wait on tools and the thumbnail host, each
  // on its own thread, so many start side by side.
  ThreadPool previews{16};
  // Storyboards wait for one another under their lock; the waiting holds only
  // these threads.
  ThreadPool storyboards{2};

  // At the application's end: calls not started are dropped unanswered, for
  // the window that would take their answers is gone, and every lane joins.
  void stop();
};

}  // namespace app
