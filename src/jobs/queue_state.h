#pragma once
// The parts of the job queue shared between its handles and the worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/job_queue.h"
#include "jobs/notify.h"
#include "jobs/queue_options.h"
#include "jobs/work_item.h"
#include "net/https.h"
#include "processor/cancellation/cancellation.h"
#include "processor/youtube/resolver.h"
#include "store/base/result.h"
#include "store/base/thread_group.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

// A mutex that remembers when a holder left it by an exception, so later
// holders can refuse to trust what it guards.
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    // Lets go before the end of the scope, for work that must not hold the lock.
    void unlock() { lock_.unlock(); }

   private:
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The lock, or the poisoned-lock text (the lock is not kept then).
  Result<Guard> lock();
  // The lock whatever an earlier holder did (the worker's callbacks).
  Guard lock_anyway() { return Guard(*this); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Unbounded first-in-first-out channel of work items with one receiver.
class WorkChannel {
 public:
  // False when the receiver is gone.
  bool send(WorkItem item);
  // Blocks until an item arrives; none once the channel was closed.
  std::optional<WorkItem> receive();
  // The receiver stops taking work; later sends fail.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkItem> items_;
  bool open_ = true;
};

using RangeProgressMap = std::map<std::string, models::RangeProgress>;

using LiveProgressMap = std::map<std::uint64_t, RangeProgressMap>;

// Per-cut progress of the running jobs, kept in memory only. Every change goes
// through `change`, which moves the version the job list compares.
class LiveProgress {
 public:
  // Runs `body` on the map under the lock, whatever an earlier holder did.
  template <class Body>
  void change(Body&& body) {
    auto guard = mutex_.lock_anyway();
    version_.fetch_add(1, std::memory_order_acq_rel);
    body(jobs_);
  }
  // The map and the version it is at, or the poisoned-lock text.
  Result<std::pair<std::uint64_t, LiveProgressMap>> read();
  // Readable without the lock.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  PoisonMutex mutex_;
  std::atomic<std::uint64_t> version_{0};
  LiveProgressMap jobs_;
};

// The job list as last read: served again while neither the store's job rows
// nor the live progress moved, brought up to date row by row when they did.
class JobListCache {
 public:
  Result<SharedJobList> get(const database::Database& store, LiveProgress& live);

 private:
  // A row as read, stamped when read.
  struct Row {
    database::StoredJob stored;
    std::uint64_t stamp = 0;
  };

  static bool listed_before(const Row& a, const Row& b);
  static std::vector<Row> stamped(std::vector<database::StoredJob> read);
  // Replaces the written rows by their stored state (gone when deleted).
  void merge_written(database::JobRowsRead read);
  Status catch_up(const database::Database& store);

  std::mutex mutex_;
  // The store's job rows as of `store_version_`, newest first, without live progress.
  std::optional<std::uint64_t> store_version_;
  std::vector<Row> rows_;
  // The last reading and the versions it was made from.
  SharedJobList published_;
  std::uint64_t published_store_ = 0;
  std::uint64_t published_live_ = 0;
};

struct CancellationMap {
  std::mutex mutex;
  std::map<std::uint64_t, processor::Cancellation> handles;
  // Set at the end of the queue: every handle given out from then on is an
  // exit's cancelled one, so no job starts while the worker is being joined.
  bool closed = false;

  // The job's handle, registered first when it has none.
  processor::Cancellation get_or_create(std::uint64_t job_id);
  // A new handle for a job id that was just given to a new row.
  void renew(std::uint64_t job_id);
  // Marks every registered job as stopped by the application's exit and
  // cancels it (a publishing one goes on); with `close`, later ones too.
  void cancel_for_exit(bool close);
};

// The options with every empty member replaced by the real service.
struct Hooks {
  ProcessBatch process;
  std::function<void(std::uint64_t)> retry_sleep;
  UploadRecord upload;
  TaskRunner run_task;
  NotificationsEnabled notifications_enabled;
  std::function<Status(std::string_view)> fault;
  std::function<std::chrono::steady_clock::time_point()> steady_now;

  // The real upload ends once `uploads_halt` is halted.
  static Hooks resolve(const QueueOptions& options, const platform::AppHandle& app,
                       std::shared_ptr<processor::youtube::MediaLinks> media_links,
                       std::shared_ptr<threads::Group> timers,
                       std::shared_ptr<threads::Group> posts,
                       std::shared_ptr<const net::Halt> uploads_halt);
  // The injected failure of a named step, if any.
  Status at(std::string_view step) const { return fault ? fault(step) : Status{}; }
};

}  // namespace jobs
