#pragma once
// The command runtime: lanes of threads, one per kind of wait, so a command
// that waits on another service or on a lock never holds a thread that the
// window's own quick commands need.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool_runtime/child_process.h"

namespace bridge {
class Server;
}  // namespace bridge
namespace jobs {
class JobQueue;
}  // namespace jobs
namespace library {
class LibraryScanCache;
}  // namespace library
namespace net {
class Halt;
}  // namespace net
namespace threads {
class Group;
}  // namespace threads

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

  // The tools the lanes' tasks run outside any job (previews, storyboards).
  std::shared_ptr<tool_runtime::Stop> tools = std::make_shared<tool_runtime::Stop>();

  // At the application's end: the tools are killed, so no task waits on one;
  // calls not started are dropped unanswered, for the window that would take
  // their answers is gone, and every lane joins.
  void stop();
};

// What the back end ends at the application's exit; any may be missing (a
// start that failed before it was made).
struct BackEnd {
  net::Halt* transfers = nullptr;
  jobs::JobQueue* queue = nullptr;
  threads::Group* background = nullptr;
  library::LibraryScanCache* scans = nullptr;
  Runtime* runtime = nullptr;
  bridge::Server* bridge = nullptr;
};

// Halts the outside transfers, closes the queue, joins the start-up work,
// tells the folder scans to stop (not waiting for them), stops the lanes and
// only then stops the bridge: its port stays taken until nothing of this copy
// still publishes, so a second copy cannot start and recover those jobs.
void end_back_end(const BackEnd& parts);

}  // namespace app
