// The library snapshot over a large library (2,000 jobs of 3 clips each and
// 500 folders, scanned once) against reading the job list alone, which every
// snapshot does first. Prints both times per call and their ratio.
//
//   library_snapshot_bench [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "library/scan.h"
#include "platform/app_handle.h"
#include "store/base/files.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app/queue_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 2000;
constexpr int kClipsPerJob = 3;
constexpr int kFolders = 500;

template <class Body>
double seconds_per_call(int rounds, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  test_support::ScopedHome home;
  const fs::path out = home.root() / "out";
  platform::AppHandle app{.settings_file = home.root() / "settings.json"};
  auto queue = jobs::JobQueue::create(app, app_test::quiet_options());
  if (!queue) {
    std::fprintf(stderr, "no queue: %s\n", queue.error().c_str());
    return 1;
  }
  queue->set_output_dir(out);

  std::printf("building %d jobs x %d clips and %d folders...\n", kJobs, kClipsPerJob, kFolders);
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(out / ("Folder " + std::to_string(f / 10)) /
                           ("Sub " + std::to_string(f)));
  }
  const auto store = queue->store();
  for (int j = 0; j < kJobs; ++j) {
    models::CaptureBatch batch;
    batch.request_id = "bench-" + std::to_string(j);
    batch.source = models::Source::YouTube{"https://youtu.be/abcdefghijk", "A title"};
    std::vector<models::Artifact> artifacts;
    for (int c = 0; c < kClipsPerJob; ++c) {
      const std::string id = "r" + std::to_string(c);
      batch.ranges.push_back({id, 1000u * c, 1000u * c + 900, models::MediaKind::Video});
      const fs::path clip = out / ("Folder " + std::to_string(j % 50)) /
                            ("clip-" + std::to_string(j) + "-" + id + ".mp4");
      (void)files::write_durably(clip, "");
      artifacts.push_back({models::ArtifactKind::Video, clip.string(), id, 1280, 720});
    }
    auto inserted = store.insert_once(batch);
    if (!inserted || !store.update(inserted->first.id, models::JobStatus::Completed,
                                   models::JobStage::Completed, 100, artifacts, std::nullopt)) {
      std::fprintf(stderr, "could not record job %d\n", j);
      return 1;
    }
  }

  // One finished scan in the cache; the clock then stands still, so the
  // measured snapshots start none.
  const auto now = Clock::now();
  library::LibraryScanCache cache([now] { return now; },
                                  [](std::function<void()> body) {
                                    body();
                                    return true;
                                  });
  auto first = library::library_snapshot(*queue, cache);
  auto scanned = library::library_snapshot(*queue, cache);
  if (!first || !scanned || scanned->files.folders.size() < kFolders) {
    std::fprintf(stderr, "the scan did not finish\n");
    return 1;
  }

  std::size_t sink = 0;
  const double list = seconds_per_call(rounds, [&] { sink += queue->list()->size(); });
  const double snapshot = seconds_per_call(rounds, [&] {
    auto taken = library::library_snapshot(*queue, cache);
    sink += json::write_text(library::to_ordered(*taken)).size();
  });
  std::printf("JobQueue::list           %8.2f ms\n", list * 1000);
  std::printf("library_snapshot (JSON)  %8.2f ms\n", snapshot * 1000);
  std::printf("ratio                    %8.2f\n", snapshot / list);
  return sink == 0 ? 1 : 0;
}
