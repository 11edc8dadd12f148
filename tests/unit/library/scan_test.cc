// The library snapshot's cache: when scans start, what a snapshot shows while
// one runs, and what one scan finds on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "library/scan.h"
#include "tests/unit/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using library_test::error_of;

// A cache whose clock the test sets and whose scan threads the test runs by hand.
struct HeldScans {
  Clock::time_point now = Clock::time_point{} + 1h;
  std::vector<std::function<void()>> pending;
  bool refuse_threads = false;
  library::LibraryScanCache cache{[this] { return now; },
                                  [this](std::function<void()> body) {
                                    if (refuse_threads) return false;
                                    pending.push_back(std::move(body));
                                    return true;
                                  }};

  library::LibraryFiles get(Result<library::LibraryFiles> result) {
    return cache.get("/out", [result] { return result; });
  }
  void finish_all() {
    auto bodies = std::move(pending);
    pending.clear();
    for (auto& body : bodies) body();
  }
  // A first scan that found `files` has finished and the next may start.
  void settle_on(library::LibraryFiles files) {
    get(std::move(files));
    finish_all();
    now += 2s;
  }
};

library::LibraryFiles files_with(std::string folder) {
  library::LibraryFiles files;
  files.folders.push_back({std::move(folder), "#FE2C55"});
  return files;
}

TEST(LibraryScanCacheTest, StartsAtMostOneScanEveryTwoWholeSeconds) {
  HeldScans scans;
  // First snapshot: empty, and a scan starts.
  EXPECT_EQ(scans.get(files_with("A")), library::LibraryFiles{});
  ASSERT_EQ(scans.pending.size(), 1u);
  // While it runs, no second scan starts however late it is.
  scans.now += 2500ms;
  scans.get(files_with("B"));
  EXPECT_EQ(scans.pending.size(), 1u);
  scans.finish_all();

  // Each row: time since the last scan started (a finished one), and whether
  // a snapshot then starts the next.
  const std::pair<std::chrono::milliseconds, bool> rows[] = {
      {1500ms, false}, {1999ms, false}, {2000ms, true}};
  auto last_start = Clock::time_point{} + 1h;
  for (const auto& [since_start, starts] : rows) {
    scans.now = last_start + since_start;
    scans.get(files_with("C"));
    EXPECT_EQ(scans.pending.size(), starts ? 1u : 0u) << since_start.count();
    if (starts) last_start = scans.now;
    scans.finish_all();
  }
  EXPECT_EQ(scans.get(files_with("D")), files_with("C"));
}

TEST(LibraryScanCacheTest, LongScanShowsTheWaitingTextOverThePreviousResult) {
  HeldScans scans;
  scans.settle_on(files_with("A"));
  scans.get(files_with("B"));  // starts the slow scan
  ASSERT_EQ(scans.pending.size(), 1u);

  scans.now += 2999ms;
  EXPECT_EQ(scans.get(files_with("X")), files_with("A"));
  scans.now += 1ms;
  auto waiting = scans.get(files_with("X"));
  EXPECT_EQ(waiting.error, std::string(library::kWaitingForAccess));
  EXPECT_EQ(waiting.folders, files_with("A").folders);

  scans.finish_all();
  EXPECT_EQ(scans.get(files_with("X")), files_with("B"));
}

TEST(LibraryScanCacheTest, FailedScanKeepsTheListsAndTheErrorUntilASuccess) {
  HeldScans scans;
  scans.settle_on(files_with("A"));
  scans.get(fail(std::string("Permission denied (os error 13)")));
  scans.finish_all();
  auto failed = scans.get(files_with("B"));
  EXPECT_EQ(failed.folders, files_with("A").folders);
  EXPECT_EQ(failed.error, "Could not read your output folder: Permission denied (os error 13)");

  scans.now += 2s;
  scans.get(files_with("B"));
  scans.finish_all();
  EXPECT_EQ(scans.get(files_with("C")), files_with("B"));
}

TEST(LibraryScanCacheTest, ThreadThatCannotStartLeavesTheFolderScannable) {
  HeldScans scans;
  scans.refuse_threads = true;
  scans.get(files_with("A"));
  scans.now += 5s;
  // No stuck "scanning" flag: no waiting text, and the next snapshot tries again.
  EXPECT_EQ(scans.get(files_with("A")).error, std::nullopt);
  scans.refuse_threads = false;
  scans.get(files_with("A"));
  EXPECT_EQ(scans.pending.size(), 1u);
}

TEST(LibraryScanCacheTest, FolderTextsWithATrailingSlashShareAnEntry) {
  HeldScans scans;
  scans.cache.get("/out/", [] { return Result<library::LibraryFiles>(files_with("A")); });
  scans.finish_all();
  EXPECT_EQ(scans.cache.get("/out", [] { return Result<library::LibraryFiles>(); }),
            files_with("A"));
  EXPECT_TRUE(scans.pending.empty());
}

// Quitting never waits for the file system: stop_scans and the cache's end
// return while a scan is blocked, the scan ends on its own later without
// touching what went, and no scan starts after the stop.
TEST(LibraryScanCacheTest, StoppingLeavesABlockedScanToEndOnItsOwn) {
  auto cache = std::make_unique<library::LibraryScanCache>();
  std::promise<void> scan_began;
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::promise<void> scan_ended;
  cache->get("/out", [&]() -> Result<library::LibraryFiles> {
    scan_began.set_value();
    released.wait();  // a stat on a stalled mount
    scan_ended.set_value();
    return files_with("A");
  });
  scan_began.get_future().wait();

  auto stopping = std::async(std::launch::async, [&] {
    cache->stop_scans();
    cache.reset();
  });
  // Bounds only the failure: a stop that joins the scan would never return.
  const bool returned = stopping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  let_go.set_value();
  stopping.get();
  EXPECT_TRUE(returned) << "the stop waited for a scan blocked in the file system";
  scan_ended.get_future().wait();
}

TEST(LibraryScanCacheTest, NoScanStartsOnceStopped) {
  HeldScans scans;
  scans.settle_on(files_with("A"));
  scans.cache.stop_scans();
  scans.now += 5s;
  EXPECT_EQ(scans.get(files_with("B")), files_with("A"));
  EXPECT_TRUE(scans.pending.empty());
  EXPECT_TRUE(scans.cache.stopping()->load());
}

class ScanFilesTest : public library_test::LibraryFixture {};

TEST_F(ScanFilesTest, FindsFoldersColoursTimesAndMissingItems) {
  fs::create_directories(out_ / "A" / "A1");
  fs::create_directories(out_ / "B");
  fs::create_directories(out_ / ".mivra-staging");
  fs::create_directory_symlink(out_ / "A", out_ / "link");
  ASSERT_TRUE(queue_->store().save_folder("A/A1", "#10B981"));
  ASSERT_TRUE(queue_->store().save_folder("b", "#A855F7"));  // no case folding
  completed_job({"A/one.mp4", "gone.mp4"});
  fs::remove(at("gone.mp4"));
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("A/one.mp4").c_str(), times, 0), 0);

  auto list = queue_->list();
  ASSERT_TRUE(list);
  auto files = library::scan_library_files(queue_->store(), out_.string(), *list);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> names;
  for (const auto& folder : files->folders) names.push_back(folder.name + " " + folder.color);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A #FE2C55", "A/A1 #10B981", "B #FE2C55"}));
  EXPECT_EQ(files->modified.at(at("A/one.mp4")), 1'700'000'000'123u);
  EXPECT_TRUE(files->modified.contains("A/A1"));
  EXPECT_EQ(files->missing, std::vector<std::string>{at("gone.mp4")});
  EXPECT_EQ(files->error, std::nullopt);
}

TEST_F(ScanFilesTest, CreatesAMissingOutputFolderAndReportsAnUnreadableOne) {
  const fs::path fresh = out_ / "new" / "deeper";
  auto files = library::scan_library_files(queue_->store(), fresh.string(), {});
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(fs::is_directory(fresh));

  test_support::write_file(out_ / "file", "");
  auto blocked = library::scan_library_files(queue_->store(), (out_ / "file" / "x").string(), {});
  EXPECT_EQ(error_of(blocked), "Not a directory (os error 20)");
}

TEST_F(ScanFilesTest, SnapshotCarriesTheQueueAndTheLastFinishedScan) {
  completed_job({"clip.mp4"});
  fs::create_directories(out_ / "Trips");
  HeldScans scans;
  auto first = library::library_snapshot(*queue_, scans.cache);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->output_folder, out_.string());
  EXPECT_EQ(first->jobs.size(), 1u);
  EXPECT_TRUE(first->files.folders.empty());
  const auto text = json::write_text(library::to_ordered(*first));
  EXPECT_NE(text.find(R"("folders":[],"modified":{},"missing":[],"error":null})"),
            std::string::npos)
      << text;

  scans.finish_all();
  auto second = library::library_snapshot(*queue_, scans.cache);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->files.folders.size(), 1u);
  EXPECT_EQ(second->files.folders[0].name, "Trips");
  EXPECT_TRUE(second->files.modified.contains(at("clip.mp4")));
}

// A scan that was already under way when the cache stopped breaks off at its
// next probe and leaves the last result as it was.
TEST_F(ScanFilesTest, AScanToldToStopBreaksOffBeforeItsNextProbe) {
  completed_job({"clip.mp4"});
  fs::create_directories(out_ / "Trips");
  HeldScans scans;
  ASSERT_TRUE(library::library_snapshot(*queue_, scans.cache));
  ASSERT_EQ(scans.pending.size(), 1u);
  scans.cache.stop_scans();
  scans.finish_all();
  auto after = library::library_snapshot(*queue_, scans.cache);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->files, library::LibraryFiles{});

  auto list = queue_->list();
  ASSERT_TRUE(list);
  const std::atomic<bool> stopping{true};
  EXPECT_EQ(error_of(library::scan_library_files(queue_->store(), out_.string(), *list, &stopping)),
            "The application is quitting");
}

// A memory whose clock stands an hour ahead, so the fixture's new folders
// count as long settled.
struct Remembered {
  explicit Remembered(std::chrono::nanoseconds ahead = 1h)
      : memory([ahead] {
          return std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch() + ahead)
              .count();
        }) {}
  library::ScanMemory memory;
};

// Sorted folder names with their colours, as a scan found them.
std::vector<std::string> folder_texts(const library::LibraryFiles& files) {
  std::vector<std::string> names;
  for (const auto& folder : files.folders) names.push_back(folder.name + " " + folder.color);
  std::sort(names.begin(), names.end());
  return names;
}

// After a scan, each change to the files, the folders, the colours or the
// clips is seen by the next scan as a full scan sees it.
TEST_F(ScanFilesTest, RememberedScanSeesEveryChangeAFullScanSees) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"clip removed", [&] { fs::remove(at("A/one.mp4")); }},
      {"clip at the top removed", [&] { fs::remove(at("two.mp4")); }},
      {"clip renamed", [&] { fs::rename(at("A/one.mp4"), at("A/other.mp4")); }},
      {"clip put back", [&] { test_support::write_file(at("A/gone.mp4"), "back"); }},
      {"folder made", [&] { fs::create_directories(out_ / "B"); }},
      {"folder made inside a folder", [&] { fs::create_directories(out_ / "A" / "A1" / "deep"); }},
      {"folder renamed", [&] { fs::rename(out_ / "A" / "A1", out_ / "A" / "A2"); }},
      {"clip's folder renamed", [&] { fs::rename(out_ / "A", out_ / "Z"); }},
      {"colour set", [&] { ASSERT_TRUE(queue_->store().save_folder("A/A1", "#10B981")); }},
      {"clip recorded", [&] { completed_job({"A/A1/three.mp4"}); }},
      {"clip recorded without its file", [&] { completed_job({"A/never.mp4"}, false); }},
  };
  int fresh = 0;
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Each case in an output folder of its own; the jobs of the others stay
    // recorded and are read alike by both scans.
    out_ = home_.root() / ("out-" + std::to_string(++fresh));
    queue_->set_output_dir(out_);
    fs::create_directories(out_ / "A" / "A1");
    completed_job({"A/one.mp4", "two.mp4", "A/gone.mp4"});
    fs::remove(at("A/gone.mp4"));
    Remembered remembered;
    auto before = queue_->list();
    ASSERT_TRUE(before);
    ASSERT_TRUE(remembered.memory.scan(queue_->store(), out_.string(), *before));

    change();
    auto list = queue_->list();
    ASSERT_TRUE(list);
    auto seen = remembered.memory.scan(queue_->store(), out_.string(), *list);
    auto full = library::scan_library_files(queue_->store(), out_.string(), *list);
    ASSERT_TRUE(seen) << seen.error();
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(folder_texts(*seen), folder_texts(*full));
    EXPECT_EQ(seen->modified, full->modified);
    EXPECT_EQ(seen->missing, full->missing);
  }
}

// A clip's time changed in place leaves its folder as it was: the memory
// answers the last result until its next full scan, or at once when the
// folders had changed too recently to vouch for anything.
TEST_F(ScanFilesTest, RememberedScanReadsEveryClipAgainInTime) {
  completed_job({"clip.mp4"});
  const auto touch = [&](std::int64_t seconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("clip.mp4").c_str(), times, 0), 0);
  };
  auto list = queue_->list();
  ASSERT_TRUE(list);
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled folders" : "folders just changed");
    touch(1'600'000'000);
    Remembered remembered(settled ? 1h : 0h);
    ASSERT_TRUE(remembered.memory.scan(queue_->store(), out_.string(), *list));
    touch(1'700'000'000);
    std::vector<std::uint64_t> times;
    for (int scan = 1; scan <= library::ScanMemory::kFullEvery; ++scan) {
      auto files = remembered.memory.scan(queue_->store(), out_.string(), *list);
      ASSERT_TRUE(files) << files.error();
      times.push_back(files->modified.at(at("clip.mp4")) / 1000);
    }
    std::vector<std::uint64_t> expected(library::ScanMemory::kFullEvery, 1'700'000'000);
    if (settled) std::fill(expected.begin(), expected.end() - 1, 1'600'000'000);
    EXPECT_EQ(times, expected);
  }
}

}  // namespace
