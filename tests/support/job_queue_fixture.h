/*
 * QueueFixture builds a JobQueue in a scoped home with fake notifier, windows, trash and settings,
 * and wires its QueueOptions to a FakeProcessor and a shared Recorded block. The options run tasks
 * inline, record each retry sleep, upload, flusher wake and flusher stop, and inject step faults
 * from a map. Tests set faults or behaviours first, call start(), then read the records. Gate lets
 * a scripted behaviour pause until it is opened or the job is cancelled, write_clips imitates the
 * end of processing, and wait_for and stored poll or seed the job store.
 */
#pragma once
// A job queue in a temporary home with fake ports, a scripted processor, and
// recorded retry delays, uploads and flusher wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "desktop_setup/notifications.h"
#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "processor/cancellation/cancellation.h"
#include "store/base/paths.h"
#include "store/settings.h"
#include "tests/support/platform_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace jobs::testing {

using ProcessResult = processor::ProcessResult<std::vector<models::Artifact>>;
using Behaviour = std::function<ProcessResult(const models::CaptureBatch&,
                                              const std::filesystem::path&, const BatchCallbacks&)>;

// A latch a fake run waits on; the run also ends when its job is cancelled.
class Gate {
 public:
  // Wakes every waiter; once open it stays open, so later wait() calls return at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True when opened, false when the current job was cancelled first.
  bool wait() {
    // The cancellation handle is taken from the thread running the job before locking;
    // cancellation is rechecked every 5 ms because nothing notifies the condition variable when a
    // job is cancelled.
    const processor::Cancellation job = processor::cancellation::current();
    std::unique_lock lock(mutex_);
    while (!open_) {
      if (job.cancelled()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What the real pipeline does at its end, without cutting: one file per cut in
// the output folder, published behind the Cancellation's fence.
inline ProcessResult write_clips(const models::CaptureBatch& batch,
                                 const std::filesystem::path& output_dir,
                                 const BatchCallbacks& cb) {
  // Reports batch progress, makes a hidden per-request work folder, and plans one artifact path
  // per range, e.g. <output>/req-r0.mp4 for request req and range r0.
  cb.progress(models::JobStage::Downloading, 0, std::nullopt, std::nullopt);
  std::filesystem::create_directories(output_dir / (".mivra-" + batch.request_id));
  std::vector<models::Artifact> artifacts;
  for (const models::ClipRange& range : batch.ranges) {
    cb.range(range.id, models::JobStage::Downloading, 50, 4'000'000, 720);
    const std::filesystem::path clip = output_dir / (batch.request_id + "-" + range.id + ".mp4");
    artifacts.push_back({models::ArtifactKind::Video, clip.string(), range.id, 1280, 720});
  }
  cb.progress(models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
  // Clips are written only after begin_publish succeeds; a cancelled job returns the fence's error
  // here, leaving no clip files and leaving the hidden work folder in place.
  if (processor::ProcessStatus fence = processor::cancellation::current().begin_publish(); !fence) {
    return std::unexpected(fence.error());
  }
  for (const models::Artifact& artifact : artifacts)
    test_support::write_file(artifact.path, "clip");
  for (const models::ClipRange& range : batch.ranges) {
    cb.range(range.id, models::JobStage::Completed, 100, std::nullopt, std::nullopt);
  }
  // The hidden folder is removed last, so after a finished run the output holds only the clips.
  std::filesystem::remove_all(output_dir / (".mivra-" + batch.request_id));
  return artifacts;
}

// Builds a failed ProcessResult carrying the text, for behaviours scripted to fail a run.
inline ProcessResult fail_with(std::string text) {
  return std::unexpected(processor::ProcessError::failed(std::move(text)));
}

class FakeProcessor {
 public:
  void set(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  ProcessResult run(const models::CaptureBatch& batch, const std::filesystem::path& dir,
                    const BatchCallbacks& cb) {
    // The behaviour is copied under the lock and run outside it, so a blocking behaviour, such as
    // one waiting on a Gate, never holds the mutex against set() or calls().
    Behaviour behaviour;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(batch.request_id);
      behaviour = behaviour_;
    }
    // With no behaviour set, each run falls back to write_clips.
    return behaviour ? behaviour(batch, dir, cb) : write_clips(batch, dir, cb);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::vector<std::string> calls_;
};

struct QueueFixture {
  test_support::ScopedHome home;
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<platform::FakeWindows> windows = std::make_shared<platform::FakeWindows>();
  std::shared_ptr<platform::FakeTrash> trash =
      std::make_shared<platform::FakeTrash>(home.root() / "Trash");
  std::shared_ptr<FakeProcessor> processor = std::make_shared<FakeProcessor>();
  platform::AppHandle app;

  // Held through a shared_ptr that the option lambdas copy, so it lives as long as any of them;
  // the mutex guards the vectors, the map, the hook and accept_uploads, while the counters are
  // atomics bumped from the flusher lambdas without it.
  struct Recorded {
    std::mutex mutex;
    std::vector<std::uint64_t> sleeps;
    std::function<void(std::uint64_t)> on_sleep;
    std::vector<json::Value> uploads;
    bool accept_uploads = false;
    std::map<std::string, std::string> faults;
    std::atomic<int> wakes{0};
    std::atomic<int> flusher_stops{0};
    // Counts wakes that arrive after any stop has been recorded.
    std::atomic<int> wakes_after_stop{0};
  };
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();

  // Settings start with notifications on, and a source file is written so local batches point at a
  // path that exists.
  QueueFixture() {
    app.notifier = notifier;
    app.windows = windows;
    app.trash = trash;
    app.settings = std::make_shared<settings::SettingsFile>(paths::settings_file());
    settings(R"({"notifications":true})");
    test_support::write_file(source(), "not really a video");
  }

  void settings(const std::string& text) const {
    test_support::write_file(app.settings->path(), text);
  }
  std::filesystem::path source() const { return home.root() / "source.mp4"; }

  QueueOptions options() const {
    QueueOptions options;
    options.process = [p = processor](const models::CaptureBatch& b, const std::filesystem::path& d,
                                      const BatchCallbacks& cb) { return p->run(b, d, cb); };
    options.retry_sleep = [r = recorded](std::uint64_t seconds) {
      // The hook is copied under the lock and called outside it, so an on_sleep hook may call
      // sleeps() or fault() without deadlocking.
      std::function<void(std::uint64_t)> hook;
      {
        std::lock_guard lock(r->mutex);
        r->sleeps.push_back(seconds);
        hook = r->on_sleep;
      }
      if (hook) hook(seconds);
    };
    options.start_flusher = [r = recorded](const platform::AppHandle&, const database::Database&) {
      // Each start returns a handle whose wake and stop only bump counters; a wake also counts as
      // late once any stop has been seen.
      return jobs::FlusherHandle{.wake =
                                     [r] {
                                       if (r->flusher_stops.load() > 0) ++r->wakes_after_stop;
                                       ++r->wakes;
                                     },
                                 .stop = [r] { ++r->flusher_stops; }};
    };
    // Every record is kept, and accept_uploads, false unless a test sets it, is returned as the
    // upload's result.
    options.upload = [r = recorded](const json::Value& record) {
      std::lock_guard lock(r->mutex);
      r->uploads.push_back(record);
      return r->accept_uploads;
    };
    // Tasks run synchronously on the calling thread, so work handed to run_task has finished when
    // it returns.
    options.run_task = [](std::function<void()> task) { task(); };
    options.notifications_enabled = desktop_setup::notifications_enabled;
    // A step fails with the text registered through fault() for that exact step name; every other
    // step succeeds.
    options.fault = [r = recorded](std::string_view step) -> Status {
      std::lock_guard lock(r->mutex);
      if (auto it = r->faults.find(std::string(step)); it != r->faults.end())
        return fail(it->second);
      return {};
    };
    return options;
  }

  JobQueue start() const {
    Result<JobQueue> queue = JobQueue::create(app, options());
    // A failed create is reported as a non-fatal test failure.
    if (!queue) ADD_FAILURE() << queue.error();
    return std::move(*queue);
  }

  void fault(std::string step, std::string text) const {
    std::lock_guard lock(recorded->mutex);
    recorded->faults[std::move(step)] = std::move(text);
  }
  std::vector<std::uint64_t> sleeps() const {
    std::lock_guard lock(recorded->mutex);
    return recorded->sleeps;
  }

  models::CaptureBatch local(std::string request_id, std::size_t ranges = 1) const {
    models::CaptureBatch batch;
    batch.request_id = std::move(request_id);
    batch.source = models::Source::Local{source().string(), "Holiday"};
    for (std::size_t i = 0; i < ranges; ++i) {
      // Range i covers i*2000 to i*2000+1000 ms with id "r<i>", e.g. the second range is r1 from
      // 2000 to 3000.
      batch.ranges.push_back(models::ClipRange{"r" + std::to_string(i), i * 2000, i * 2000 + 1000,
                                               models::MediaKind::Video});
    }
    return batch;
  }

  std::string log() const { return test_support::read_file(paths::log_file()); }
};

// Polls the job list until the job has the status (or `limit` passed: real
// tools need longer than fakes).
inline models::JobRecord wait_for(const JobQueue& queue, std::uint64_t id, models::JobStatus status,
                                  std::chrono::seconds limit = std::chrono::seconds(5)) {
  // Keeps the latest record seen for the id, so the failure message names the status it last had;
  // if the id never appears, last stays default-constructed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  models::JobRecord last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto jobs = queue.list()) {
      for (const models::JobRecord& job : *jobs) {
        if (job.id == id) last = job;
      }
      // Returns as soon as one poll shows the wanted status; a failed list() just waits for the
      // next poll.
      if (last.id == id && last.status == status) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "job " << id << " never became " << models::to_string(status) << "; it is "
                << models::to_string(last.status);
  return last;
}

using test_support::wait_until;

// A row put straight into the store in the given status, with no work in flight.
inline std::uint64_t stored(const JobQueue& queue, const models::CaptureBatch& batch,
                            models::JobStatus status) {
  // Takes the id from insert_once's record, then moves the row straight to the status, with its
  // stage from stage_for or Processing when that gives none.
  const std::uint64_t id = queue.store().insert_once(batch)->first.id;
  const models::JobStage stage = models::stage_for(status).value_or(models::JobStage::Processing);
  EXPECT_TRUE(queue.store().update(id, status, stage, std::nullopt, {}, std::nullopt));
  return id;
}

}  // namespace jobs::testing
