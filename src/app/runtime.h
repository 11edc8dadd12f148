#pragma once
// The command runtime: a small pool for asynchronous command tasks and a
// separate, larger pool for blocking bodies (admission with its disk flush,
// cancellation, tools), so a slow body never holds up the quick tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on one of the pool's threads. A task that throws ends only itself.
  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct Runtime {
  ThreadPool tasks{4};
  ThreadPool blocking{8};
  // Previews wait on their image locks and on tools; on a pool of their own
  // they never hold back job admission on the blocking pool.
  ThreadPool previews{4};
};

}  // namespace app
