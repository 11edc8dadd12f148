/*
 * Keeps the state that the job queue's handles and its worker share across threads. A mutex
 * wrapper records when a holder left by an exception, and the live progress map moves a version on
 * every change. The job list cache keeps the store's rows in list order and reloads them only when
 * the store's jobs version moved. It lays live progress over those rows and reuses the published
 * list while neither version has changed. Row stamps and list versions all come from one
 * process-wide counter. The work channel passes items to the single receiver until it is closed,
 * and the cancellation map can stop every job for the application's exit.
 */
#include "jobs/queue_state.h"

#include <algorithm>
#include <set>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/services.h"

namespace jobs {

// The guard is built first, so the lock is taken before the poisoned flag is read. On the poisoned
// path the guard is destroyed on return, which releases the lock, and the caller gets only the
// text.
Result<PoisonMutex::Guard> PoisonMutex::lock() {
  Guard guard(*this);
  if (poisoned_) return fail(std::string(kPoisonedLock));
  return guard;
}

// The copy and its version are read under the same lock that `change` holds while it bumps the
// version. So the returned version names exactly the map that was copied.
Result<std::pair<std::uint64_t, LiveProgressMap>> LiveProgress::read() {
  auto guard = mutex_.lock();
  if (!guard) return fail(guard.error());
  return std::pair(version(), jobs_);
}

namespace {

// Process-wide, so readings and stamps of two queues never meet.
std::uint64_t next_list_count() {
  // Starts at 0, so the first value handed out is 1. Relaxed order is enough because callers need
  // only a distinct, growing number, not ordering of other memory.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

bool JobListCache::listed_before(const Row& a, const Row& b) {
  // Newest first, then the larger id.
  if (a.stored.created_at != b.stored.created_at) return a.stored.created_at > b.stored.created_at;
  // Example: two rows with equal `created_at` and ids 7 and 9 list 9 first.
  return a.stored.record.id > b.stored.record.id;
}

std::vector<JobListCache::Row> JobListCache::stamped(std::vector<database::StoredJob> read) {
  std::vector<Row> rows;
  rows.reserve(read.size());
  // Every row gets its own stamp, even within one read, and each is larger than any stamp given
  // before.
  for (database::StoredJob& job : read) rows.push_back(Row{std::move(job), next_list_count()});
  return rows;
}

void JobListCache::merge_written(database::JobRowsRead read) {
  const std::set<std::uint64_t> written(read.written.begin(), read.written.end());
  // Drops every cached row the store reports as written. Deleted ids come back with no row, so
  // they stay gone.
  std::erase_if(rows_, [&](const Row& row) { return written.contains(row.stored.record.id); });
  for (Row& row : stamped(std::move(read.rows))) {
    // Inserts at the first position not listed before the row, which keeps an already sorted
    // `rows_` sorted.
    auto at = std::ranges::lower_bound(rows_, row, listed_before);
    rows_.insert(at, std::move(row));
  }
}

Status JobListCache::catch_up(const database::Database& store) {
  // On the first call `store_version_` is empty, and the store decides what to return for that.
  Result<database::JobRowsRead> read = store.jobs_since(store_version_);
  if (!read) return fail(read.error());
  const std::uint64_t version = read->version;
  // A whole read replaces the cache and restamps every row; otherwise only the written ids change.
  if (read->whole)
    rows_ = stamped(std::move(read->rows));
  else
    merge_written(std::move(*read));
  // Recorded only after a successful read, so a failed read is retried from the same version on
  // the next call.
  store_version_ = version;
  return {};
}

Result<SharedJobList> JobListCache::get(const database::Database& store, LiveProgress& live) {
  std::lock_guard lock(mutex_);
  const std::uint64_t store_now = store.jobs_version();
  // The fast path applies only when both the store version and the live version equal those the
  // published list was built from.
  if (published_ && published_store_ == store_now && published_live_ == live.version())
    return published_;
  // A change in live progress alone reuses `rows_` without reading the store.
  if (!store_version_ || *store_version_ != store_now) {
    if (Status caught_up = catch_up(store); !caught_up) return fail(caught_up.error());
  }
  auto progress = live.read();
  if (!progress) return fail(progress.error());
  auto list = std::make_shared<JobList>();
  list->version = next_list_count();
  list->jobs.reserve(rows_.size());
  list->stamps.reserve(rows_.size());
  for (const Row& row : rows_) {
    models::JobRecord& job = list->jobs.emplace_back(row.stored.record);
    auto entry = progress->second.find(job.id);
    if (entry == progress->second.end()) {
      // A row without live progress keeps its read-time stamp, so unchanged rows keep their stamp
      // across rebuilds. A row with live progress gets a fresh stamp on every build.
      list->stamps.push_back(row.stamp);
    } else {
      job.range_progress = entry->second;
      list->stamps.push_back(next_list_count());
    }
  }
  published_ = std::move(list);
  // Records the version the rows actually reflect, which can differ from `store_now`; a mismatch
  // only makes the next call catch up again.
  published_store_ = *store_version_;
  // Uses the version that came with the copied map rather than the current one. A change that
  // lands after the read therefore forces a rebuild.
  published_live_ = progress->first;
  return published_;
}

bool WorkChannel::send(WorkItem item) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    items_.push_back(std::move(item));
  }
  // Notifies after the lock is released, so the woken receiver does not block on it.
  ready_.notify_one();
  return true;
}

std::optional<WorkItem> WorkChannel::receive() {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and also wakes the receiver on close.
  ready_.wait(lock, [&] { return !items_.empty() || !open_; });
  // Closing wins over queued items; `close` also clears the queue.
  if (!open_) return std::nullopt;
  WorkItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void WorkChannel::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    // Pending items are discarded, so nothing queued before the close is ever received.
    items_.clear();
  }
  ready_.notify_all();
}

namespace {

void stop_for_exit(processor::Cancellation& handle) {
  // Marks the shutdown before cancelling, so anything watching the handle sees an exit's
  // cancellation.
  handle.set_shutdown();
  (void)handle.cancel();
}

}  // namespace

processor::Cancellation CancellationMap::get_or_create(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  // `try_emplace` creates a default handle only for an unknown id and keeps an existing one.
  processor::Cancellation& handle = handles.try_emplace(job_id).first->second;
  // Once the map is closed, every handle is stopped before it is returned, whether it is new or
  // old.
  if (closed) stop_for_exit(handle);
  return handle;
}

void CancellationMap::renew(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  // `insert_or_assign` always replaces any earlier handle with a fresh one.
  processor::Cancellation& handle =
      handles.insert_or_assign(job_id, processor::Cancellation()).first->second;
  if (closed) stop_for_exit(handle);
}

void CancellationMap::cancel_for_exit(bool close) {
  std::lock_guard lock(mutex);
  // With `close` false, only the registered handles are stopped and `closed` keeps its value.
  if (close) closed = true;
  for (auto& [id, handle] : handles) stop_for_exit(handle);
}

Hooks Hooks::resolve(const QueueOptions& options, const platform::AppHandle& app,
                     std::shared_ptr<processor::youtube::MediaLinks> media_links,
                     std::shared_ptr<threads::Group> timers, std::shared_ptr<threads::Group> posts,
                     std::shared_ptr<const net::Halt> uploads_halt) {
  Hooks hooks;
  // A supplied option always wins. The default captures the media links pointer and dereferences
  // it only when a batch runs.
  hooks.process = options.process
                      ? options.process
                      : ProcessBatch([media_links](const models::CaptureBatch& batch,
                                                   const std::filesystem::path& output_dir,
                                                   const BatchCallbacks& callbacks) {
                          return services::process(batch, output_dir, callbacks, *media_links);
                        });
  // The real delay ends early when the queue closes.
  hooks.retry_sleep = options.retry_sleep ? options.retry_sleep : [timers](std::uint64_t seconds) {
    (void)timers->pause(std::chrono::seconds(seconds));
  };
  hooks.upload = options.upload ? options.upload
                                : UploadRecord([app, uploads_halt](const json::Value& record) {
                                    return services::upload_record(app, record, uploads_halt);
                                  });
  // A task refused once the queue is closing is dropped: nobody is left to read
  // a notification, and an upload's record stays in the outbox.
  hooks.run_task =
      options.run_task ? options.run_task : TaskRunner([posts](std::function<void()> task) {
        (void)posts->start(std::move(task));
      });
  hooks.notifications_enabled = options.notifications_enabled;
  hooks.fault = options.fault;
  // `fault` may stay empty; `at` treats an empty one as no failure.
  hooks.steady_now =
      options.steady_now ? options.steady_now : [] { return std::chrono::steady_clock::now(); };
  return hooks;
}

}  // namespace jobs
