// The kept job list and library snapshot over a large library (3 clips a job,
// 500 folders, scanned once), at 2,000 and at 10,000 jobs, each against a full
// rebuild of the same data measured in the same run: the store read again
// whole, and the snapshot made and written whole from it.
//
// Rows: the list and the snapshot with nothing changed, and right after one
// job row was written (the write itself is not timed).
//
//   library_snapshot_bench [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "jobs/queue_options.h"
#include "library/scan.h"
#include "platform/app_handle.h"
#include "store/settings.h"
#include "tests/support/app_queue_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClipsPerJob = 3;
constexpr int kFolders = 500;

// Milliseconds per call of `body`, each call after an untimed `before`.
template <class Before, class Body>
double ms_per_call(int rounds, Before before, Body body) {
  Clock::duration spent{};
  for (int i = 0; i < rounds; ++i) {
    before(i);
    const auto start = Clock::now();
    body();
    spent += Clock::now() - start;
  }
  return std::chrono::duration<double, std::milli>(spent).count() / rounds;
}

template <class Body>
double ms_per_call(int rounds, Body body) {
  return ms_per_call(
      rounds, [](int) {}, body);
}

struct Library {
  test_support::ScopedHome home;
  platform::AppHandle app{
      .settings = std::make_shared<settings::SettingsFile>(home.root() / "settings.json")};
  fs::path out = home.root() / "out";
  std::optional<jobs::JobQueue> queue;
  std::vector<std::uint64_t> ids;
  std::vector<std::vector<models::Artifact>> artifacts;
};

bool fill(Library& library, int jobs) {
  auto queue = jobs::JobQueue::create(library.app, app_test::quiet_options());
  if (!queue) {
    std::fprintf(stderr, "no queue: %s\n", queue.error().c_str());
    return false;
  }
  library.queue.emplace(std::move(*queue));
  library.queue->set_output_dir(library.out);
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(library.out / ("Folder " + std::to_string(f / 10)) /
                           ("Sub " + std::to_string(f)));
  }
  const auto store = library.queue->store();
  {
    // Filling only: every write waiting for the disk would take minutes.
    auto connection = store.connection();
    if (!connection) return false;
    connection->sql().exec("PRAGMA synchronous = OFF");
  }
  for (int j = 0; j < jobs; ++j) {
    models::CaptureBatch batch;
    batch.request_id = "bench-" + std::to_string(j);
    batch.source = models::Source::YouTube{"https://youtu.be/abcdefghijk", "A title"};
    std::vector<models::Artifact> artifacts;
    for (int c = 0; c < kClipsPerJob; ++c) {
      const std::string id = "r" + std::to_string(c);
      batch.ranges.push_back({id, 1000u * c, 1000u * c + 900, models::MediaKind::Video});
      const fs::path clip = library.out / ("Folder " + std::to_string(j % 50)) /
                            ("clip-" + std::to_string(j) + "-" + id + ".mp4");
      std::ofstream{clip};
      artifacts.push_back({models::ArtifactKind::Video, clip.string(), id, 1280, 720});
    }
    auto inserted = store.insert_once(batch);
    if (!inserted || !store.update(inserted->first.id, models::JobStatus::Completed,
                                   models::JobStage::Completed, 100, artifacts, std::nullopt)) {
      std::fprintf(stderr, "could not record job %d\n", j);
      return false;
    }
    library.ids.push_back(inserted->first.id);
    library.artifacts.push_back(std::move(artifacts));
  }
  return true;
}

// Writes one job row again (its progress moves), so the next reader sees a change.
void change_one_job(const Library& library, int round) {
  const std::size_t at = static_cast<std::size_t>(round * 7919) % library.ids.size();
  (void)library.queue->store().update(
      library.ids[at], models::JobStatus::Completed, models::JobStage::Completed,
      static_cast<std::uint8_t>(round % 100), library.artifacts[at], std::nullopt);
}

void row(const char* name, double full, double kept) {
  std::printf("  %-34s %9.4f ms  (full %8.2f ms)  %6.2f %%\n", name, kept, full,
              100.0 * kept / full);
}

bool measure(int jobs, int rounds) {
  Library library;
  std::printf("%d jobs x %d clips, %d folders\n", jobs, kClipsPerJob, kFolders);
  if (!fill(library, jobs)) return false;
  const jobs::JobQueue& queue = *library.queue;
  const auto store = queue.store();

  // One finished scan in the cache; the clock then stands still, so the
  // measured snapshots start none.
  const auto now = Clock::now();
  library::LibraryScanCache cache([now] { return now; },
                                  [](std::function<void()> body) {
                                    body();
                                    return true;
                                  });
  (void)library::library_snapshot_answer(queue, cache);
  auto scanned = library::library_snapshot(queue, cache);
  if (!scanned || scanned->files.folders.size() < kFolders) {
    std::fprintf(stderr, "the scan did not finish\n");
    return false;
  }

  std::size_t sink = 0;
  const int full_rounds = std::max(1, rounds * 2000 / jobs / 5);
  // The full rebuilds: what every call cost before anything was kept.
  const double full_list = ms_per_call(full_rounds, [&] { sink += store.list()->size(); });
  const std::string folder = queue.snapshot_output_dir().string();
  const double full_snapshot = ms_per_call(full_rounds, [&] {
    library::LibrarySnapshot snapshot;
    snapshot.output_folder = queue.output_dir();
    snapshot.jobs = *store.list();
    snapshot.files = cache.get(folder, [] { return Result<library::LibraryFiles>(); });
    sink += json::write_text(library::to_ordered(snapshot)).size();
  });

  const double list_unchanged =
      ms_per_call(rounds * 20, [&] { sink += (*queue.current_list())->jobs.size(); });
  const double list_changed = ms_per_call(
      rounds, [&](int round) { change_one_job(library, round); },
      [&] { sink += (*queue.current_list())->jobs.size(); });
  const double snapshot_unchanged = ms_per_call(
      rounds * 20, [&] { sink += library::library_snapshot_answer(queue, cache)->text->size(); });
  const double snapshot_changed = ms_per_call(
      rounds, [&](int round) { change_one_job(library, round + rounds); },
      [&] { sink += library::library_snapshot_answer(queue, cache)->text->size(); });

  row("list, unchanged", full_list, list_unchanged);
  row("list, one job changed", full_list, list_changed);
  row("snapshot, unchanged", full_snapshot, snapshot_unchanged);
  row("snapshot, one job changed", full_snapshot, snapshot_changed);
  return sink != 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 25;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  for (const int jobs : {2000, 10000}) {
    if (!measure(jobs, rounds)) return 1;
  }
  return 0;
}
