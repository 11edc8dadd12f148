#include "jobs/job_queue.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "jobs/crash_points.h"
#include "jobs/cut_telemetry.h"
#include "jobs/library_folders.h"
#include "jobs/notify.h"
#include "jobs/queue_options.h"
#include "jobs/queue_state.h"
#include "jobs/services.h"
#include "jobs/worker.h"
#include "processor/validate.h"
#include "store/base/files.h"
#include "store/logger.h"
#include "store/settings.h"

namespace jobs {

struct JobQueue::Shared {
  Shared(platform::AppHandle app_handle, database::Database store,
         std::shared_ptr<processor::youtube::MediaLinks> links,
         std::shared_ptr<threads::Group> retry_timers, std::shared_ptr<threads::Group> post_threads,
         Hooks resolved, std::filesystem::path folder)
      : app(std::move(app_handle)),
        db(std::move(store)),
        media_links(std::move(links)),
        timers(std::move(retry_timers)),
        posts(std::move(post_threads)),
        hooks(std::move(resolved)),
        output_dir(std::move(folder)) {}

  platform::AppHandle app;
  database::Database db;
  std::shared_ptr<processor::youtube::MediaLinks> media_links;
  // The threads that wait out automatic-retry delays.
  std::shared_ptr<threads::Group> timers;
  // The threads that post notifications and upload final-state records.
  std::shared_ptr<threads::Group> posts;
  Hooks hooks;
  std::shared_ptr<WorkChannel> channel = std::make_shared<WorkChannel>();
  std::shared_ptr<CancellationMap> cancellations = std::make_shared<CancellationMap>();
  std::shared_ptr<LiveProgress> live = std::make_shared<LiveProgress>();
  JobListCache list_cache;
  PoisonMutex admission;
  mutable std::mutex output_mutex;
  std::filesystem::path output_dir;
  mutable std::mutex preset_mutex;
  models::ProcessingPreset preset;

  // Ends the uploads of final states in flight when the queue closes.
  std::shared_ptr<net::Halt> uploads_halt;
  std::thread worker;
  std::function<void()> stop_flusher;

  ~Shared() { close(); }

  enum class Sent {
    Taken,
    // The queue is closing: the work is left to the next start.
    Closed,
    // The worker is gone (an injected "send" fault stands for that).
    Refused,
  };

  // Hands work to the worker.
  Sent send(WorkItem item) const {
    if (!hooks.at("send")) return Sent::Refused;
    return channel->send(std::move(item)) ? Sent::Taken : Sent::Closed;
  }

  // Uploads a final-state record queued under the admission lock; the upload
  // waits on the network, so the lock must be let go first.
  Status report(TerminalReport queued) const {
    return report_terminal(std::move(queued), hooks.upload, db, hooks.run_task);
  }

  // Stops every job as an exit does, then ends and joins the warm-ups, the
  // retry timers, the notification posts and uploads, the worker and, after
  // the worker that wakes it, the telemetry flusher. Nothing of it waits on the
  // network or the notification server: the jobs' tools and transfers end with
  // their cancel, the notifier's calls with its stop, uploads with their halt
  // (the records stay in the outbox), a publish goes on to its end on disk.
  void close() {
    cancellations->cancel_for_exit(true);
    media_links->stop();
    timers->stop();
    // Uploads run among the posts: halted before the posts are joined.
    if (uploads_halt) uploads_halt->halt();
    if (app.notifier) app.notifier->stop();
    posts->stop();
    channel->close();
    join_worker();
    if (stop_flusher) std::exchange(stop_flusher, nullptr)();
  }

  void join_worker() {
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // the worker let go of the last handle: it ends by itself
    } else {
      worker.join();
    }
  }
};

namespace {

constexpr std::string_view kProcessorUnavailable = "Processor is unavailable";
constexpr std::string_view kCancelledRequest =
    "This request was cancelled. Reload this YouTube tab and select your cuts again.";

std::string notification_title(const models::CaptureBatch& batch) {
  if (const auto* local = batch.source.local()) return local->title;
  return batch.source.youtube()->title.value_or("Your clip");
}

// The job's pending request file, accepted only when it was written for this
// very job (ids are reused, so a file may outlive the job it belonged to).
std::optional<WorkItem> pending_for(std::uint64_t job_id, std::string_view request_id) {
  std::optional<WorkItem> item = load_pending(pending_path(job_id));
  if (!item || item->id != job_id || item->batch.request_id != request_id) return std::nullopt;
  return item;
}

// Present when its metadata can be read, symbolic links followed.
bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

// Removes the pending request file and staging folder of a job that is not
// running (a running one's worker cleans up after its cancel).
Status remove_unstarted_files(std::uint64_t job_id, const std::string& request_id) {
  if (std::optional<WorkItem> item = pending_for(job_id, request_id)) {
    // Only the id goes into the path that is deleted recursively; the rest of
    // the request (a moved source file, say) does not matter for clean-up.
    const std::string& id = item->batch.request_id;
    if (id.empty() || !safe_request_id(id)) return fail(std::string(processor::kInvalidIdsText));
    std::error_code ec;
    std::filesystem::remove_all(staging_dir(item->output_dir, id), ec);
  }
  remove_file_quietly(pending_path(job_id));
  return {};
}

const models::JobRecord* find_job(const std::vector<models::JobRecord>& jobs, std::uint64_t id) {
  auto it = std::ranges::find_if(jobs, [&](const models::JobRecord& job) { return job.id == id; });
  return it == jobs.end() ? nullptr : &*it;
}

// Sends every unfinished job again, oldest first. A row that no longer reads
// is logged and left for the user instead of keeping the application shut.
Status recover(const JobQueue::Shared& shared) {
  struct Row {
    std::uint64_t id;
    std::string request_id;
    std::string request_json;
  };
  std::vector<Row> rows;
  std::vector<Row> finished;
  {
    Result<database::Connection> connection = shared.db.connection();
    if (!connection) return fail(connection.error());
    try {
      SQLite::Statement query(connection->sql(),
                              "SELECT id, request_id, request_json, status FROM jobs "
                              "ORDER BY created_at ASC, id ASC");
      while (query.executeStep()) {
        const models::JobStatus status =
            models::job_status_from_text(query.getColumn(3).getString());
        const auto id = static_cast<std::uint64_t>(query.getColumn(0).getInt64());
        if (status == models::JobStatus::Completed) {
          finished.push_back(Row{id, query.getColumn(1).getString(), {}});
        } else if (models::is_active(status)) {
          rows.push_back(Row{id, query.getColumn(1).getString(), query.getColumn(2).getString()});
        }
      }
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  // A completed job that still has its pending request file was stopped in
  // the middle of its clean-up; finish it.
  for (const Row& row : finished) {
    if (std::optional<WorkItem> item = pending_for(row.id, row.request_id)) {
      remove_file_quietly(completion_marker(item->output_dir, row.request_id));
      remove_file_quietly(pending_path(row.id));
    }
  }
  for (Row& row : rows) {
    std::optional<WorkItem> item = pending_for(row.id, row.request_id);
    if (!item) {
      Result<models::CaptureBatch> batch = models::capture_batch_from_text(row.request_json);
      if (!batch) {
        logger::write(
            fmt::format("Job {}: stored request could not be read: {}", row.id, batch.error()));
        continue;
      }
      std::lock_guard lock(shared.output_mutex);
      item = WorkItem{row.id, std::move(*batch), std::nullopt, shared.output_dir};
    }
    if (!shared.channel->send(std::move(*item))) return fail("sending on a closed channel");
  }
  return {};
}

}  // namespace

// ---- start-up ------------------------------------------------------------------

Result<JobQueue> JobQueue::create(platform::AppHandle app) {
  return create(std::move(app), QueueOptions{});
}

Result<JobQueue> JobQueue::create(platform::AppHandle app, const QueueOptions& options) {
  Result<database::Database> db = database::Database::open(default_database_path());
  if (!db) return fail(db.error());
  FlusherHandle flusher =
      options.start_flusher ? options.start_flusher(app, *db) : services::start_flusher(app, *db);
  const settings::StartupSettings startup = settings::startup_settings(*app.settings);
  auto media_links = std::make_shared<processor::youtube::MediaLinks>(*db);
  if (Status browser = media_links->cookie_browser().set(startup.cookie_browser); !browser) {
    return fail(browser.error());
  }
  auto timers = std::make_shared<threads::Group>();
  auto posts = std::make_shared<threads::Group>();
  auto uploads_halt = std::make_shared<net::Halt>();
  auto shared = std::make_shared<Shared>(
      app, *db, media_links, timers, posts,
      Hooks::resolve(options, app, media_links, timers, posts, uploads_halt),
      std::filesystem::path(startup.output_folder));
  shared->uploads_halt = std::move(uploads_halt);
  shared->stop_flusher = std::move(flusher.stop);
  shared->worker =
      start_worker(WorkerParts{shared->app, shared->db, shared->channel, shared->cancellations,
                               shared->live, std::move(flusher.wake), shared->hooks, timers});
  if (Status recovered = recover(*shared); !recovered) return fail(recovered.error());
  return JobQueue(std::move(shared));
}

// ---- small operations -------------------------------------------------------------

std::string JobQueue::output_dir() const {
  return display_path(snapshot_output_dir());
}

void JobQueue::set_output_dir(std::filesystem::path path) const {
  std::lock_guard lock(shared_->output_mutex);
  shared_->output_dir = std::move(path);
}

std::filesystem::path JobQueue::snapshot_output_dir() const {
  std::lock_guard lock(shared_->output_mutex);
  return shared_->output_dir;
}

void JobQueue::set_active_preset(models::ProcessingPreset preset) const {
  std::lock_guard lock(shared_->preset_mutex);
  shared_->preset = preset;
}

models::ProcessingPreset JobQueue::active_preset() const {
  std::lock_guard lock(shared_->preset_mutex);
  return shared_->preset;
}

models::CaptureBatch JobQueue::extension_batch(models::CaptureBatch batch) const {
  batch.preset = active_preset();
  batch.capture_origin = "extension";
  return batch;
}

Status JobQueue::prepare(const models::CaptureBatch& batch) const {
  return services::validate(batch);
}

Status JobQueue::set_cookie_browser(std::string_view id) const {
  return shared_->media_links->cookie_browser().set(id);
}

const processor::youtube::CookieBrowser& JobQueue::cookie_browser() const {
  return shared_->media_links->cookie_browser();
}

void JobQueue::prefetch_url(const std::string& url) const {
  shared_->media_links->prefetch(url, active_preset().quality_height);
}

Status JobQueue::show() const {
  std::shared_ptr<platform::Window> window =
      shared_->app.windows ? shared_->app.windows->find("main") : nullptr;
  if (!window) return fail("Mivra window is unavailable");
  if (Status shown = window->show(); !shown) return shown;
  if (Status restored = window->unminimize(); !restored) return restored;
  return window->set_focus();
}

void JobQueue::shutdown() const {
  shared_->cancellations->cancel_for_exit(false);
  shared_->media_links->stop();
}

void JobQueue::close() const {
  shared_->close();
}

database::Database JobQueue::store() const {
  return shared_->db;
}

// ---- admission ----------------------------------------------------------------------

Result<models::JobRecord> JobQueue::enqueue_work(models::CaptureBatch batch,
                                                 std::optional<Replacement> replacement) const {
  Shared& shared = *shared_;
  auto admission = shared.admission.lock();
  if (!admission) return fail(admission.error());
  if (Status valid = services::validate(batch); !valid) return fail(valid.error());
  if (replacement &&
      (batch.ranges.size() != 1 || batch.output_mode != models::BatchOutput::Separate)) {
    return fail("Overwrite supports one range");
  }
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  for (const models::JobRecord& job : (*jobs)->jobs) {
    if (job.batch.request_id != batch.request_id) continue;
    if (job.status == models::JobStatus::Cancelled) return fail(std::string(kCancelledRequest));
    return job;
  }

  std::optional<std::uint64_t> stored_id;
  const auto reject = [&](std::string error) -> Result<models::JobRecord> {
    if (stored_id) {
      if (Status removed = shared.db.remove(*stored_id); !removed) {
        return fail(error + ". Could not clear rejected request: " + removed.error());
      }
      remove_file_quietly(pending_path(*stored_id));
    }
    TerminalReport report = queue_terminal(shared.db, batch, "cancelled", "Queue admission failed");
    admission->unlock();
    if (Status reported = shared.report(std::move(report)); !reported) {
      return fail(error + ". " + reported.error());
    }
    return fail(std::move(error));
  };

  Result<std::pair<models::JobRecord, bool>> inserted = shared.db.insert_once(batch);
  if (!inserted) return reject(inserted.error());
  auto& [record, created] = *inserted;
  if (!created) return record;
  crash_point("after-insert");
  stored_id = record.id;
  // The id may have belonged to a removed job: nothing of that job's run may
  // carry over to this one.
  shared.cancellations->renew(record.id);
  shared.live->change([&](LiveProgressMap& live) { live.erase(record.id); });

  const std::string title = notification_title(batch);
  logger::write(fmt::format("job={} queued source={}", record.id, title));
  WorkItem item{record.id, batch, std::move(replacement), snapshot_output_dir()};
  Result<std::string> text = write_work_item(item);
  if (!text) return reject(text.error());
  if (Status fault = shared.hooks.at("pending-write"); !fault) return reject(fault.error());
  if (Status written = files::write_durably(pending_path(record.id), *text); !written) {
    return reject(written.error());
  }
  if (Status fault = shared.hooks.at("pending-sync"); !fault) return reject(fault.error());
  crash_point("after-pending-write");
  switch (shared.send(std::move(item))) {
    case Shared::Sent::Taken:
      break;
    case Shared::Sent::Closed:
      // The application is quitting: the row and its pending file stay, and
      // the next start runs the job.
      logger::write(fmt::format("job={} left for the next start", record.id));
      return record;
    case Shared::Sent::Refused:
      return reject(std::string(kProcessorUnavailable));
  }

  const std::size_t count = record.batch.ranges.size();
  notify(shared.app, shared.hooks.notifications_enabled, title,
         fmt::format("{} clip{} submitted successfully", count, count == 1 ? "" : "s"), false,
         shared.hooks.run_task);
  return record;
}

// ---- user operations -----------------------------------------------------------------

Result<SharedJobList> JobQueue::current_list() const {
  return shared_->list_cache.get(shared_->db, *shared_->live);
}

Result<std::vector<models::JobRecord>> JobQueue::list() const {
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  return (*jobs)->jobs;
}

Result<std::vector<models::JobRecord>> JobQueue::active() const {
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  std::vector<models::JobRecord> active;
  for (const models::JobRecord& job : (*jobs)->jobs) {
    if (models::is_active(job.status)) active.push_back(job);
  }
  return active;
}

Result<models::JobRecord> JobQueue::retry(std::uint64_t job_id) const {
  Shared& shared = *shared_;
  auto admission = shared.admission.lock();
  if (!admission) return fail(admission.error());
  Result<models::CaptureBatch> request = shared.db.request(job_id);
  if (!request) return fail(request.error());
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  if (const models::JobRecord* job = find_job((*jobs)->jobs, job_id)) {
    if (job->status == models::JobStatus::Cancelled || job->status == models::JobStatus::Waiting) {
      return fail("This download is cancelled or already scheduled to retry");
    }
    if (models::is_active(job->status)) return fail("This job is already active");
  }

  std::optional<WorkItem> item = pending_for(job_id, request->request_id);
  if (!item) item = WorkItem{job_id, *request, std::nullopt, snapshot_output_dir()};
  const auto report_failure = [&](std::string error) -> Result<models::JobRecord> {
    TerminalReport report = queue_terminal(shared.db, *request, "failed", "Retry admission failed");
    admission->unlock();
    if (Status reported = shared.report(std::move(report)); !reported) {
      return fail(reported.error());
    }
    return fail(std::move(error));
  };
  if (Status reset = shared.db.update(job_id, models::JobStatus::Queued, models::JobStage::Queued,
                                      std::nullopt, {}, std::nullopt);
      !reset) {
    return report_failure(reset.error());
  }
  // When the queue is closing the job stays queued, with its pending file,
  // for the next start.
  if (shared.send(std::move(*item)) == Shared::Sent::Refused) {
    (void)shared.db.update(job_id, models::JobStatus::Failed, models::JobStage::Failed,
                           std::nullopt, {}, std::string(kProcessorUnavailable));
    return report_failure(std::string(kProcessorUnavailable));
  }
  Result<SharedJobList> after = current_list();
  if (!after) return fail(after.error());
  if (const models::JobRecord* job = find_job((*after)->jobs, job_id)) return *job;
  return fail("Job unavailable");
}

Status JobQueue::abandon(std::uint64_t job_id) const {
  Shared& shared = *shared_;
  auto admission = shared.admission.lock();
  if (!admission) return fail(admission.error());
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  const models::JobRecord* job = find_job((*jobs)->jobs, job_id);
  if (!job) return fail("Download not found");
  if (job->status == models::JobStatus::Cancelled) {
    TerminalReport report = queue_terminal(shared.db, job->batch, "cancelled", "Cut cancelled");
    admission->unlock();
    return shared.report(std::move(report));
  }
  if (job->status == models::JobStatus::Completed) return {};

  {
    std::lock_guard lock(shared.cancellations->mutex);
    processor::Cancellation& handle =
        shared.cancellations->handles.try_emplace(job_id).first->second;
    if (!handle.cancel())
      return fail("This clip is finishing. It will appear in your library shortly.");
  }
  if (Status cancelled =
          shared.db.update(job_id, models::JobStatus::Cancelled, models::JobStage::Cancelled,
                           std::nullopt, {}, std::nullopt);
      !cancelled) {
    return cancelled;
  }
  TerminalReport report = queue_terminal(shared.db, job->batch, "cancelled", "Cut cancelled");
  Status cleaned = job->status == models::JobStatus::Processing
                       ? Status{}
                       : remove_unstarted_files(job_id, job->batch.request_id);
  if (cleaned) logger::write(fmt::format("job={} cancelled", job_id));
  admission->unlock();
  if (Status reported = shared.report(std::move(report)); !reported) return reported;
  return cleaned;
}

Status JobQueue::remove(std::uint64_t job_id) const {
  // Under the admission lock, so a retry cannot queue the job between the
  // check and the deletion.
  auto admission = shared_->admission.lock();
  if (!admission) return fail(admission.error());
  Result<SharedJobList> jobs = current_list();
  if (!jobs) return fail(jobs.error());
  const models::JobRecord* job = find_job((*jobs)->jobs, job_id);
  if (job && models::is_active(job->status)) return fail("Cancel this download first");
  return shared_->db.remove(job_id);
}

// ---- library clean-up -------------------------------------------------------------------

Status JobQueue::clear_library() const {
  Shared& shared = *shared_;
  auto admission = shared.admission.lock();
  if (!admission) return fail(admission.error());
  Result<std::vector<models::JobRecord>> busy = active();
  if (!busy) return fail(busy.error());
  if (!busy->empty()) return fail("Wait for downloads to finish before cleaning");
  Result<SharedJobList> listed = current_list();
  if (!listed) return fail(listed.error());
  const std::vector<models::JobRecord>& jobs = (*listed)->jobs;
  for (const models::JobRecord& job : jobs) {
    if (!safe_request_id(job.batch.request_id))
      return fail("A stored request has an invalid ID; cleanup stopped");
  }
  const std::string output = output_dir();
  const std::filesystem::path output_path = snapshot_output_dir();
  const std::shared_ptr<platform::Trash> trash = shared.app.trash;
  const auto to_trash = [&](const std::filesystem::path& path) -> Status {
    if (!present(path)) return {};
    if (!trash) return fail("The Trash is unavailable");
    return trash->move_to_trash(path);
  };
  for (const models::JobRecord& job : jobs) {
    for (const models::Artifact& artifact : job.artifacts) {
      if (Status moved = to_trash(artifact.path); !moved) return moved;
    }
    const std::optional<WorkItem> item = pending_for(job.id, job.batch.request_id);
    const std::filesystem::path base = item ? item->output_dir : output_path;
    for (const std::filesystem::path& leftover :
         {pending_path(job.id), staging_dir(base, job.batch.request_id),
          completion_marker(base, job.batch.request_id)}) {
      if (Status moved = to_trash(leftover); !moved) return moved;
    }
  }
  if (Status removed = remove_empty_library_folders(output); !removed) return removed;
  if (Status cleared = shared.db.clear_library(); !cleared) return cleared;
  shared.live->change([](LiveProgressMap& live) { live.clear(); });
  return {};
}

}  // namespace jobs
