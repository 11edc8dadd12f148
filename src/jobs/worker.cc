/*
 * Runs the single worker thread: it takes items from the channel one at a time and runs each batch
 * under the job's cancellation handle. It then settles the job as cancelled, waiting for a retry,
 * completed or failed. The processor's callbacks write stage timing, per-cut live progress, method
 * reports and timeline events into a per-attempt state shared by pointer, with a mutex for each
 * part. A network failure up to the limit starts a timer that sends the item again later and
 * carries the timeline to that attempt. Failure counts and carried timelines are keyed by job id
 * but tied to the cancellation handle, so a reused id starts afresh.
 */
#include "jobs/worker.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "jobs/crash_points.h"
#include "jobs/cut_telemetry.h"
#include "jobs/notify.h"
#include "jobs/outcome.h"
#include "jobs/retry.h"
#include "store/base/elapsed.h"
#include "store/base/thread_group.h"
#include "store/logger.h"

namespace jobs {
namespace {

// Stage events are added only while the whole timeline is shorter than this.
constexpr std::size_t kTimelineStageEventLimit = 60;
constexpr std::string_view kWaitingText = "Connection interrupted. Retrying automatically\u2026";

// Per-attempt state reachable from the processor's threads through the callbacks.
struct Attempt {
  SteadyTime start;
  std::mutex timeline_mutex;
  json::Value timeline = json::Value::array();
  std::mutex reports_mutex;
  std::map<std::string, MethodReport> reports;
  std::mutex download_mutex;
  std::optional<SteadyTime> download_start;
  std::mutex processing_mutex;
  std::optional<SteadyTime> processing_start;
  // A `uint8_t` percent divided by 10 is at most 25, so 255 never equals a real decile, and the
  // first reported percent is always logged.
  std::atomic<std::uint8_t> decile{255};

  void append(json::Value event) {
    std::lock_guard lock(timeline_mutex);
    timeline.push_back(std::move(event));
  }
  json::Value timeline_copy() {
    std::lock_guard lock(timeline_mutex);
    return timeline;
  }
};

struct StageEvent {
  std::string_view event;
  std::string_view reason;
};

// Only these four stages add a timeline event; every other stage adds none.
std::optional<StageEvent> stage_event(models::JobStage stage) {
  switch (stage) {
    case models::JobStage::Preparing:
      return StageEvent{"Media resolution started",
                        "Checking cached media links before contacting YouTube"};
    case models::JobStage::Downloading:
      return StageEvent{"Download started", "Fetching only the media needed for this cut"};
    case models::JobStage::Processing:
      return StageEvent{"Processing started", "Trimming and publishing the downloaded media"};
    case models::JobStage::Combining:
      return StageEvent{"Combining started", "Joining the selected clips"};
    default:
      return std::nullopt;
  }
}

std::optional<std::string> source_title(const models::CaptureBatch& batch) {
  // Uses the local source's title when there is one, otherwise the YouTube source's title.
  if (const auto* local = batch.source.local()) return local->title;
  return batch.source.youtube()->title;
}

// Deletes a request's staging folder; only for ids that cannot name a path
// outside the output folder.
void remove_staging(const std::filesystem::path& output_dir, std::string_view request_id) {
  // The empty id is checked separately because `safe_request_id` accepts it, and removing would
  // then target a folder named by the prefix alone.
  if (request_id.empty() || !safe_request_id(request_id)) return;
  std::error_code ec;
  std::filesystem::remove_all(staging_dir(output_dir, request_id), ec);
}

class Worker {
 public:
  explicit Worker(WorkerParts parts) : parts_(std::move(parts)) {}

  void run() {
    // The loop ends only when `receive` returns none, which means the channel was closed.
    while (std::optional<WorkItem> item = parts_.channel->receive()) {
      const std::uint64_t id = item->id;
      try {
        // An exception from one attempt is logged, and the worker moves on to the next item.
        attempt(std::move(*item));
      } catch (const std::exception& e) {
        logger::write(fmt::format("Job {}: worker error: {}", id, e.what()));
      } catch (...) {
        logger::write(fmt::format("Job {}: worker error", id));
      }
    }
  }

 private:
  // A job's network-failure count and carried timeline belong to the job that
  // made them; an id given to a new job (ids are reused after removals) gets
  // a new Cancellation, which starts both afresh.
  struct Counted {
    processor::Cancellation owner;
    std::uint32_t failures = 0;
  };
  struct Carried {
    processor::Cancellation owner;
    json::Value timeline;
  };

  std::uint32_t& failures_of(std::uint64_t id, const processor::Cancellation& cancellation) {
    // A new id starts at zero failures. An entry owned by a different handle is reset, so the
    // count belongs to the current job only. The reference stays valid because map nodes do not
    // move.
    auto [it, inserted] = attempt_counts_.try_emplace(id, Counted{cancellation, 0});
    if (!inserted && !it->second.owner.same_as(cancellation)) it->second = Counted{cancellation, 0};
    return it->second.failures;
  }

  json::Value take_carried(std::uint64_t id, const processor::Cancellation& cancellation) {
    auto it = carried_.find(id);
    if (it == carried_.end()) return json::Value::array();
    // The entry is erased whether or not it matched, so a stale timeline is never offered twice.
    json::Value timeline = it->second.owner.same_as(cancellation) ? std::move(it->second.timeline)
                                                                  : json::Value::array();
    carried_.erase(it);
    return timeline;
  }

  // An item whose row is gone, or whose id now belongs to another request,
  // is work of an earlier job that was cancelled and removed.
  bool belongs_to_row(const WorkItem& item) const {
    Result<models::CaptureBatch> stored = parts_.db.request(item.id);
    // An item still belongs to its row when the stored request id matches.
    if (stored) return stored->request_id == item.batch.request_id;
    // Any lookup error other than not-found keeps the item, so a failing store read does not drop
    // work.
    return stored.error().kind() != ErrorKind::NotFound;
  }

  void clear_live(std::uint64_t id) {
    parts_.live->change([id](LiveProgressMap& live) { live.erase(id); });
  }

  BatchCallbacks callbacks(std::uint64_t id, const std::shared_ptr<Attempt>& state) {
    BatchCallbacks cb;
    // The store handle, clock, state and live map are captured by value, so the callbacks never
    // reach into the Worker itself.
    database::Database db = parts_.db;
    auto now = parts_.hooks.steady_now;
    cb.progress = [id, state, db, now](models::JobStage stage, std::optional<std::uint8_t> percent,
                                       std::optional<std::uint64_t>, std::optional<std::uint16_t>) {
      if (const std::optional<StageEvent> event = stage_event(stage)) {
        std::lock_guard lock(state->timeline_mutex);
        const json::Value& timeline = state->timeline;
        // A stage reported again right after its own event adds nothing; only consecutive repeats
        // are suppressed.
        const bool repeated =
            !timeline.empty() && timeline.back().value("event", "") == event->event;
        if (timeline.size() < kTimelineStageEventLimit && !repeated) {
          state->timeline.push_back(telemetry_event(event->event, event->reason));
        }
      }
      if (stage == models::JobStage::Downloading) {
        std::lock_guard lock(state->download_mutex);
        // Records the first time the stage is seen and ignores later reports.
        if (!state->download_start) state->download_start = now();
      } else if (stage == models::JobStage::Processing) {
        std::lock_guard lock(state->processing_mutex);
        if (!state->processing_start) state->processing_start = now();
      }
      db.update_progress(id, stage, percent);
      if (percent) {
        // Example: percents 30 to 39 all give decile 3, so only the first of them is logged.
        // `exchange` stores the new decile either way.
        const auto decile = static_cast<std::uint8_t>(*percent / 10);
        if (state->decile.exchange(decile, std::memory_order_relaxed) != decile) {
          logger::write(fmt::format("Job {}: {} {}%", id, models::display_name(stage), *percent));
        }
      }
    };
    std::shared_ptr<LiveProgress> live = parts_.live;
    cb.range = [id, live](const std::string& range_id, models::JobStage stage,
                          std::optional<std::uint8_t> percent, std::optional<std::uint64_t> bytes,
                          std::optional<std::uint16_t> height) {
      live->change([&](LiveProgressMap& jobs) {
        // `operator[]` creates the job's map the first time one of its cuts reports.
        RangeProgressMap& entry = jobs[id];
        if (auto previous = entry.find(range_id); previous != entry.end()) {
          // A download keeps the earlier height when none is given but keeps no bytes. Later
          // stages keep both, and Preparing keeps neither.
          if (stage == models::JobStage::Downloading) {
            if (!height) height = previous->second.resolution_height;
          } else if (stage != models::JobStage::Preparing) {
            if (!bytes) bytes = previous->second.download_bytes;
            if (!height) height = previous->second.resolution_height;
          }
        }
        entry[range_id] = models::RangeProgress{stage, percent, bytes, height};
      });
      // A finished cut has its clip and range marker on disk by now.
      if (stage == models::JobStage::Completed) crash_point("after-range-marker");
    };
    cb.method = [state](const std::string& range_id, const std::string& label, std::uint64_t bytes,
                        std::uint64_t download_ms, std::uint32_t retries, std::uint64_t resolve_ms,
                        bool cached) {
      // An unavailable fast path becomes a timeline event instead of a method report for the cut.
      if (const auto reason = processor::fast_path_unavailable_reason(label)) {
        state->append(telemetry_event("Fast path unavailable", safe_diagnostic(*reason)));
        return;
      }
      std::lock_guard lock(state->reports_mutex);
      state->reports[range_id] =
          MethodReport{label, bytes, download_ms, retries, resolve_ms, cached};
    };
    return cb;
  }

  void attempt(WorkItem item) {
    const Hooks& hooks = parts_.hooks;
    const std::uint64_t id = item.id;
    auto state = std::make_shared<Attempt>();
    state->start = hooks.steady_now();
    // After the map is closed, this returns an already cancelled handle, so the attempt stops at
    // the check below.
    processor::Cancellation cancellation = parts_.cancellations->get_or_create(id);
    // The carried timeline is taken before the cancel check, so a dropped item's carried timeline
    // is discarded too.
    state->timeline = take_carried(id, cancellation);
    // Only a fresh timeline gets the opening event; a carried one already starts with it.
    if (state->timeline.empty()) state->timeline.push_back(telemetry_event("Cut started"));

    // A cancelled or stale item is dropped without touching the store or its files.
    if (cancellation.cancelled() || !belongs_to_row(item)) return;
    // Clears live progress left from an earlier attempt of the same job.
    clear_live(id);
    // A job that published before (a retried completed job) must be cancellable again.
    cancellation.clear_publishing();

    logger::write(
        fmt::format("Job {}: preparing {}", id, source_title(item.batch).value_or("clip")));
    (void)parts_.db.update(id, models::JobStatus::Processing, models::JobStage::Downloading,
                           std::nullopt, {}, std::nullopt);

    const BatchCallbacks cb = callbacks(id, state);
    // Runs the batch inside the handle's `enter`, and an exception from the processor becomes an
    // ordinary failure.
    processor::ProcessResult<std::vector<models::Artifact>> result = cancellation.enter([&] {
      try {
        return hooks.process(item.batch, item.output_dir, cb);
      } catch (const std::exception& e) {
        return processor::ProcessResult<std::vector<models::Artifact>>(
            processor::process_fail(processor::ProcessError::failed(e.what())));
      }
    });
    crash_point("after-batch");
    // The replacement is applied only to a successful run, and it can still turn that run into a
    // failure.
    if (result) result = replace_output(std::move(*result), item.replacement);
    if (!result) {
      cancellation.clear_publishing();
      // Every write of a job lands in its output folder (staging included).
      result = processor::process_fail(result.error().naming_folder(item.output_dir));
    }

    // A cancellation seen after the run overrides both success and failure.
    if (cancellation.cancelled()) {
      settle_cancelled(item, cancellation, result);
      return;
    }
    const std::string error_text = result ? "" : result.error().display();
    if (!result && result.error().network_fault()) {
      std::uint32_t& failures = failures_of(id, cancellation);
      ++failures;
      // With a limit of 5, the sixth network failure of the same job skips scheduling and fails
      // the job.
      if (failures > kRetryLimit) {
        logger::write(
            fmt::format("Job {}: automatic recovery exhausted; manual retry is available", id));
      } else if (schedule_retry(item, cancellation, state, failures, error_text)) {
        return;
      }
    }

    AttemptFacts facts;
    facts.job_id = id;
    facts.batch = &item.batch;
    facts.start = state->start;
    facts.now = hooks.steady_now();
    facts.download_start = state->download_start;
    facts.processing_start = state->processing_start;
    facts.reports = state->reports;
    facts.timeline = state->timeline_copy();
    // `contains` avoids creating an entry for a job that never had a network failure, and such a
    // job reports zero.
    facts.attempt_count = attempt_counts_.contains(id) ? failures_of(id, cancellation) : 0;
    facts.artifacts = result ? &*result : nullptr;
    facts.error_text = error_text;
    facts.media_cache = &parts_.db;
    const Outcome outcome = summarise(facts);
    logger::write(outcome.summary_line);

    if (result) {
      settle_completed(item, *result, state->start);
    } else {
      settle_failed(item, error_text, state->start);
    }
    // Telemetry is queued even when a settle step returned early because its store update failed.
    if (Status queued = parts_.db.queue_telemetry(item.batch.request_id, outcome.record); !queued) {
      logger::write(fmt::format("job={} telemetry outbox failed: {}", id, queued.error()));
    } else if (parts_.wake_flusher) {
      parts_.wake_flusher();
    }
  }

  void settle_cancelled(const WorkItem& item, const processor::Cancellation& cancellation,
                        const processor::ProcessResult<std::vector<models::Artifact>>& result) {
    clear_live(item.id);
    // The processor publishes behind the fence, so a cancel cannot land after
    // a joined file was moved; should a run still answer one, the job is not
    // kept, so neither is its file.
    if (result && item.batch.output_mode == models::BatchOutput::Combined) {
      for (const models::Artifact& artifact : *result) remove_file_quietly(artifact.path);
    }
    // An exit's cancellation keeps the pending file and staging folder so the next start can
    // resume the job.
    if (cancellation.shutdown()) return;
    remove_file_quietly(pending_path(item.id));
    remove_staging(item.output_dir, item.batch.request_id);
  }

  bool schedule_retry(const WorkItem& item, const processor::Cancellation& cancellation,
                      const std::shared_ptr<Attempt>& state, std::uint32_t failures,
                      const std::string& error_text) {
    const std::uint64_t delay = retry_delay_seconds(failures);
    threads::Group* timers = parts_.timers.get();
    // A throwing task is lost only for this process; the next start sends it again.
    const bool timer = timers->start([item, cancellation, channel = parts_.channel,
                                      sleep = parts_.hooks.retry_sleep, delay, timers] {
      sleep(delay);
      if (!cancellation.cancelled() && !timers->stopping()) channel->send(item);
    });
    // No thread for the timer: the attempt fails with its network error.
    if (!timer && !timers->stopping()) return false;
    (void)parts_.db.update(item.id, models::JobStatus::Waiting, models::JobStage::Waiting,
                           std::nullopt, {}, std::string(kWaitingText));
    clear_live(item.id);
    if (!timer) {
      // The queue is closing: the job waits, with its pending file, for the next start.
      logger::write(
          fmt::format("Job {}: connection interrupted; retrying at the next start", item.id));
      return true;
    }
    logger::write(
        fmt::format("Job {}: connection interrupted; retrying in {} seconds", item.id, delay));
    state->append(telemetry_event("Download interrupted",
                                  fmt::format("{}; automatic retry {} scheduled in {} seconds",
                                              safe_diagnostic(error_text), failures, delay)));
    // The snapshot includes the event just appended and is tied to this handle, so only the same
    // job's next attempt takes it.
    carried_.insert_or_assign(item.id, Carried{cancellation, state->timeline_copy()});
    return true;
  }

  void settle_completed(const WorkItem& item, const std::vector<models::Artifact>& artifacts,
                        SteadyTime start) {
    clear_live(item.id);
    const std::string body = ready_body(
        artifacts.empty() ? std::nullopt
                          : std::optional<std::filesystem::path>(artifacts.front().path));
    // The old clip's path is removed from the replaced job's row before this job records its own
    // artifacts.
    if (item.replacement)
      (void)parts_.db.remove_artifact_path(item.replacement->job_id, item.replacement->path);
    // If the store update fails, the pending file and marker stay and no notification is sent.
    if (!parts_.db.update(item.id, models::JobStatus::Completed, models::JobStage::Completed, 100,
                          artifacts, std::nullopt)) {
      return;
    }
    crash_point("after-store-update");
    logger::write(
        fmt::format("Job {}: completed {} clip(s) in {}", item.id, artifacts.size(),
                    logger::elapsed(elapsed::millis_between(start, parts_.hooks.steady_now()))));
    // The marker goes first: while the pending request file is left, the next
    // start knows where the marker lies and finishes this clean-up.
    remove_file_quietly(completion_marker(item.output_dir, item.batch.request_id));
    crash_point("during-cleanup");
    remove_file_quietly(pending_path(item.id));
    notify(parts_.app, parts_.hooks.notifications_enabled, "Clip ready", body, true,
           parts_.hooks.run_task);
  }

  void settle_failed(const WorkItem& item, const std::string& error_text, SteadyTime start) {
    // Cuts that did not finish are marked failed but kept, so the list still shows the outcome of
    // each cut.
    parts_.live->change([&](LiveProgressMap& live) {
      if (auto entry = live.find(item.id); entry != live.end()) {
        for (auto& [range, progress] : entry->second) {
          if (progress.stage != models::JobStage::Completed)
            progress.stage = models::JobStage::Failed;
        }
      }
    });
    const std::string body =
        "Open Mivra to retry " + source_title(item.batch).value_or("this clip");
    // A failed store update skips the log line and the notification.
    if (!parts_.db.update(item.id, models::JobStatus::Failed, models::JobStage::Failed,
                          std::nullopt, {}, stored_error_text(error_text))) {
      return;
    }
    logger::write(
        fmt::format("Job {}: failed after {} \u2014 {}", item.id,
                    logger::elapsed(elapsed::millis_between(start, parts_.hooks.steady_now())),
                    logged_error_text(error_text)));
    notify(parts_.app, parts_.hooks.notifications_enabled, "Clip failed", body, true,
           parts_.hooks.run_task);
  }

  WorkerParts parts_;
  std::map<std::uint64_t, Counted> attempt_counts_;
  std::map<std::uint64_t, Carried> carried_;
};

}  // namespace

std::thread start_worker(WorkerParts parts) {
  return threads::start_essential([parts = std::move(parts)]() mutable {
    // The channel is copied out before `parts` is moved, so it can still be closed once `run`
    // returns. Closing makes later sends fail and drops anything queued.
    std::shared_ptr<WorkChannel> channel = parts.channel;
    Worker(std::move(parts)).run();
    channel->close();
  });
}

processor::ProcessResult<std::vector<models::Artifact>> replace_output(
    std::vector<models::Artifact> artifacts, const std::optional<Replacement>& replacement) {
  // Without a replacement the artifacts pass through unchanged.
  if (!replacement) return artifacts;
  if (artifacts.empty())
    return processor::process_fail(processor::ProcessError::failed("No file was produced"));
  models::Artifact& first = artifacts.front();
  // Only the first artifact is moved, and nothing is renamed when it already sits at the replaced
  // path.
  if (first.path == replacement->path) return artifacts;
  std::error_code ec;
  // `std::filesystem::rename` replaces an existing file at the target. On error the artifacts keep
  // their old path and the attempt fails with the I/O error.
  std::filesystem::rename(first.path, replacement->path, ec);
  if (ec) return processor::process_fail(processor::ProcessError::io(ec));
  first.path = replacement->path;
  return artifacts;
}

}  // namespace jobs
