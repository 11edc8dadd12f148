// Runs a job queue with the real media processor until no job is active.
//
//   jobs_crash_child <source video> [request id ...]
//
// Each request id is submitted as a local cut of three ranges. HOME and XDG_*
// come from the caller. MIVRA_CRASH_AT names where the process kills itself:
// the queue's own points, or one of the files the processor commits, which a
// watcher thread here looks for: "publish-list", "publish-rename#k" (the k-th
// published clip) and "completion-marker".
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
#include "tests/support/platform_fakes.h"

namespace {

namespace fs = std::filesystem;

std::size_t count_files(const fs::path& root, auto&& wanted) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (wanted(it->path())) ++count;
  }
  return count;
}

// Kills the process as soon as the named commit file shows up.
void watch(std::string point, fs::path output) {
  std::size_t nth = 1;
  if (const auto hash = point.find('#'); hash != std::string::npos) {
    nth = std::stoul(point.substr(hash + 1));
    point = point.substr(0, hash);
  }
  const auto seen = [point, nth, output] {
    if (point == "publish-list") {
      return count_files(output,
                         [](const fs::path& p) { return p.filename() == "publish.json"; }) >= 1;
    }
    if (point == "publish-rename") {
      return count_files(output, [](const fs::path& p) {
               const std::string text = p.string();
               return p.extension() == ".mp4" && text.find("/.mivra-") == std::string::npos;
             }) >= nth;
    }
    if (point == "completion-marker") {
      return count_files(output, [](const fs::path& p) {
               return p.filename().string().ends_with(".completed.json");
             }) >= 1;
    }
    return false;
  };
  if (point != "publish-list" && point != "publish-rename" && point != "completion-marker") return;
  std::thread([seen] {
    for (;;) {
      if (seen()) ::kill(::getpid(), SIGKILL);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }).detach();
}

models::CaptureBatch batch(const std::string& request_id, const fs::path& source) {
  models::CaptureBatch batch;
  batch.request_id = request_id;
  // Each request its own title, so each publishes into a folder of its own name.
  batch.source = models::Source::Local{source.string(), request_id};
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
  app.settings_file = paths::settings_file();

  jobs::QueueOptions options;
  options.start_flusher = [](const platform::AppHandle&, const database::Database&) {
    return std::function<void()>([] {});
  };
  options.upload = [](const json::Value&) { return false; };
  options.run_task = [](std::function<void()> task) { task(); };
  options.retry_sleep = [](std::uint64_t) {};
  if (const char* crash = std::getenv("MIVRA_CRASH_AT")) watch(crash, jobs::default_output_dir());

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
