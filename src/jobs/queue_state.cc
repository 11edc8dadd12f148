#include "jobs/queue_state.h"

#include <algorithm>
#include <set>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/services.h"

namespace jobs {

Result<PoisonMutex::Guard> PoisonMutex::lock() {
  Guard guard(*this);
  if (poisoned_) return fail(std::string(POISONED_LOCK));
  return guard;
}

Result<std::pair<std::uint64_t, LiveProgressMap>> LiveProgress::read() {
  auto guard = mutex_.lock();
  if (!guard) return fail(guard.error());
  return std::pair(version(), jobs_);
}

namespace {

// Process-wide, so readings of two queues never share a version.
std::uint64_t next_list_version() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The list order: newest first, then the larger id.
bool listed_before(const database::StoredJob& a, const database::StoredJob& b) {
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.record.id > b.record.id;
}

// Replaces the written rows of `rows` by their stored state (gone when deleted).
void merge_written(std::vector<database::StoredJob>& rows, database::JobRowsRead read) {
  const std::set<std::uint64_t> written(read.written.begin(), read.written.end());
  std::erase_if(rows,
                [&](const database::StoredJob& row) { return written.contains(row.record.id); });
  for (database::StoredJob& row : read.rows) {
    auto at = std::ranges::lower_bound(rows, row, listed_before);
    rows.insert(at, std::move(row));
  }
}

}  // namespace

Status JobListCache::catch_up(const database::Database& store) {
  Result<database::JobRowsRead> read = store.jobs_since(store_version_);
  if (!read) return fail(read.error());
  const std::uint64_t version = read->version;
  if (read->whole)
    rows_ = std::move(read->rows);
  else
    merge_written(rows_, std::move(*read));
  store_version_ = version;
  return {};
}

Result<SharedJobList> JobListCache::get(const database::Database& store, LiveProgress& live) {
  std::lock_guard lock(mutex_);
  const std::uint64_t store_now = store.jobs_version();
  if (published_ && published_store_ == store_now && published_live_ == live.version())
    return published_;
  if (!store_version_ || *store_version_ != store_now) {
    if (Status caught_up = catch_up(store); !caught_up) return fail(caught_up.error());
  }
  auto progress = live.read();
  if (!progress) return fail(progress.error());
  auto list = std::make_shared<JobList>();
  list->version = next_list_version();
  list->jobs.reserve(rows_.size());
  for (const database::StoredJob& row : rows_) {
    models::JobRecord& job = list->jobs.emplace_back(row.record);
    if (auto entry = progress->second.find(job.id); entry != progress->second.end())
      job.range_progress = entry->second;
  }
  published_ = std::move(list);
  published_store_ = *store_version_;
  published_live_ = progress->first;
  return published_;
}

bool WorkChannel::send(WorkItem item) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
  return true;
}

std::optional<WorkItem> WorkChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !items_.empty() || !open_; });
  if (!open_) return std::nullopt;
  WorkItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void WorkChannel::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    items_.clear();
  }
  ready_.notify_all();
}

processor::Cancellation CancellationMap::get_or_create(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  return handles.try_emplace(job_id).first->second;
}

void CancellationMap::renew(std::uint64_t job_id) {
  std::lock_guard lock(mutex);
  handles.insert_or_assign(job_id, processor::Cancellation());
}

Hooks Hooks::resolve(const QueueOptions& options, const platform::AppHandle& app) {
  Hooks hooks;
  hooks.process = options.process ? options.process : ProcessBatch(services::process);
  hooks.retry_sleep = options.retry_sleep ? options.retry_sleep : [](std::uint64_t seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  };
  hooks.upload = options.upload ? options.upload : UploadRecord([app](const json::Value& record) {
    return services::upload_record(app, record);
  });
  hooks.run_task = options.run_task;
  hooks.fault = options.fault;
  hooks.steady_now =
      options.steady_now ? options.steady_now : [] { return std::chrono::steady_clock::now(); };
  return hooks;
}

}  // namespace jobs
