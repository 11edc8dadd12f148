// Runs a job queue with the real media processor until no job is active.
//
//   jobs_crash_child <source video> [request id ...]
//
// Each request id is submitted as a local cut of three ranges, joined into one
// file when the id begins with "joined-". HOME and XDG_* come from the caller.
// MIVRA_CRASH_AT names where the process kills itself: the queue's points or
// the processor's publish steps, "publish-list" (written, nothing moved yet),
// "publish-rename#k" (the k-th file moved into the library) and
// "completion-marker".
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "store/base/paths.h"
#include "store/settings.h"
#include "tests/support/platform_fakes.h"

namespace {

namespace fs = std::filesystem;

models::CaptureBatch batch(const std::string& request_id, const fs::path& source) {
  models::CaptureBatch batch;
  batch.request_id = request_id;
  // Each request its own title, so each publishes into a folder of its own name.
  batch.source = models::Source::Local{source.string(), request_id};
  if (request_id.starts_with("joined-")) batch.output_mode = models::BatchOutput::Combined;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t start = static_cast<std::uint64_t>(i) * 2000;
    batch.ranges.push_back(
        models::ClipRange{"r" + std::to_string(i), start, start + 1500, models::MediaKind::Video});
  }
  return batch;
}

// A crash of the child itself (not one of the kills) shows where it happened.
void report_crash(int signal_number) {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGSEGV, report_crash);
  ::signal(SIGABRT, report_crash);
  if (argc < 2) {
    std::fputs("usage: jobs_crash_child <source video> [request id ...]\n", stderr);
    return 2;
  }
  const fs::path source = argv[1];
  platform::AppHandle app;
  app.notifier = std::make_shared<platform::FakeNotifier>();
  app.windows = std::make_shared<platform::FakeWindows>();
  app.trash = std::make_shared<platform::FakeTrash>(paths::data_dir() / "Trash");
  app.settings = std::make_shared<settings::SettingsFile>(paths::settings_file());

  jobs::QueueOptions options;
  options.start_flusher = [](const platform::AppHandle&, const database::Database&) {
    return jobs::FlusherHandle{.wake = [] {}};
  };
  options.upload = [](const json::Value&) { return false; };
  options.run_task = [](std::function<void()> task) { task(); };
  options.retry_sleep = [](std::uint64_t) {};

  Result<jobs::JobQueue> queue = jobs::JobQueue::create(app, options);
  if (!queue) {
    std::fprintf(stderr, "start failed: %s\n", queue.error().c_str());
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (auto admitted = queue->enqueue_work(batch(argv[i], source), std::nullopt); !admitted) {
      std::fprintf(stderr, "%s: %s\n", argv[i], admitted.error().c_str());
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Done when no job is active and the worker has also finished the clean-up
  // after the last completion (its pending request file is gone).
  const auto settled = [&] {
    Result<std::vector<models::JobRecord>> jobs = queue->list();
    if (!jobs) return false;
    for (const models::JobRecord& job : *jobs) {
      if (models::is_active(job.status)) return false;
      if (job.status == models::JobStatus::Completed && fs::exists(jobs::pending_path(job.id)))
        return false;
    }
    return true;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    // The worker is never joined and may still be finishing its last steps:
    // leave without running static destructors under it.
    if (settled()) std::_Exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fputs("jobs still active after two minutes\n", stderr);
  return 3;
}
