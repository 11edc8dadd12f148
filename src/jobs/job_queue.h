#pragma once
// The job queue: the handle through which everything outside the worker
// reaches the jobs. Copies are cheap and share one queue (store, work channel,
// cancellation handles, live progress, output folder, active preset).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/work_item.h"
#include "platform/app_handle.h"
#include "processor/youtube/command.h"
#include "store/base/result.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

// Seams for tests (processor, clocks, delays, telemetry, faults); see queue_options.h.
struct QueueOptions;

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// One reading of the job list, shared by every reader until a job changes.
struct JobList {
  // Unique in the process: a new reading never repeats an earlier one's.
  std::uint64_t version = 0;
  std::vector<models::JobRecord> jobs;  // newest first, live progress laid over
  // One per job: equal stamps (across readings) mean equal records, so a
  // reader may keep what it made of a record under its stamp.
  std::vector<std::uint64_t> stamps;
};
using SharedJobList = std::shared_ptr<const JobList>;

class JobQueue {
 public:
  // Opens the store, starts the telemetry flusher and the worker, and sends
  // every unfinished job again, oldest first.
  static Result<JobQueue> create(platform::AppHandle app);
  static Result<JobQueue> create(platform::AppHandle app, const QueueOptions& options);

  // ---- small operations ----------------------------------------------------
  // The current output folder as display text.
  std::string output_dir() const;
  void set_output_dir(std::filesystem::path path) const;
  // A copy of the current output folder path.
  std::filesystem::path snapshot_output_dir() const;
  void set_active_preset(models::ProcessingPreset preset) const;
  models::ProcessingPreset active_preset() const;
  // The request with the active preset and captureOrigin "extension".
  models::CaptureBatch extension_batch(models::CaptureBatch batch) const;
  // Validation only: nothing stored, written or queued.
  Status prepare(const models::CaptureBatch& batch) const;
  // Resolves and caches a YouTube link's media on a thread of its own.
  void prefetch_url(const std::string& url) const;
  // The browser yt-dlp reads cookies from ("" for none), for every job and preview.
  Status set_cookie_browser(std::string_view id) const;
  const processor::youtube::CookieBrowser& cookie_browser() const;
  // Shows, restores and focuses window "main".
  Status show() const;
  // At exit: cancels every registered job (not a publishing one) and marks it
  // as an exit, so its files stay for the next start; ends and joins the
  // media-link warm-ups.
  void shutdown() const;
  // At the very end, after shutdown: no job starts any more, and the worker,
  // the retry timers and the warm-ups are ended and joined. The last handle's
  // end does the same.
  void close() const;

  // ---- jobs ------------------------------------------------------------------
  // Admits a request once per requestId: stores it, writes its pending request
  // file durably and hands it to the worker.
  Result<models::JobRecord> enqueue_work(models::CaptureBatch batch,
                                         std::optional<Replacement> replacement) const;
  // Every job, newest first, with live per-cut progress. Read again only
  // after a job row or the live progress changed; otherwise the same reading.
  Result<SharedJobList> current_list() const;
  // A copy of the current list.
  Result<std::vector<models::JobRecord>> list() const;
  // Waiting, queued and processing jobs, in list order.
  Result<std::vector<models::JobRecord>> active() const;
  Result<models::JobRecord> retry(std::uint64_t job_id) const;
  Status abandon(std::uint64_t job_id) const;
  Status remove(std::uint64_t job_id) const;
  // Moves every job's files to the Trash and empties the store's job and folder tables.
  Status clear_library() const;

  // The store, for the library's clip operations.
  database::Database store() const;

  struct Shared;

 private:
  explicit JobQueue(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace jobs
