// The kept snapshot answer: after each kind of change it is a new version
// whose text is byte for byte a snapshot made whole from the store; while
// nothing changed it is the same answer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library/clip_ops.h"
#include "library/scan.h"
#include "tests/unit/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Item = models::LibraryItem;

class SnapshotAnswer : public library_test::LibraryFixture {
 protected:
  // A cache whose clock the test moves and whose scans the test runs by hand.
  Clock::time_point now_ = Clock::time_point{} + 1h;
  std::vector<std::function<void()>> scans_;
  library::LibraryScanCache cache_{[this] { return now_; },
                                   [this](std::function<void()> body) {
                                     scans_.push_back(std::move(body));
                                     return true;
                                   }};

  void run_scans() {
    auto bodies = std::move(scans_);
    scans_.clear();
    for (auto& body : bodies) body();
  }

  library::LibraryScanCache::Answer answer() {
    auto made = library::library_snapshot_answer(*queue_, cache_);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : library::LibraryScanCache::Answer{};
  }

  // The snapshot made whole: the jobs read from the store again, the scan
  // result as the cache shows it now, every member written anew.
  std::string fresh_text() {
    library::LibrarySnapshot snapshot;
    snapshot.output_folder = queue_->output_dir();
    auto jobs = queue_->store().list();
    EXPECT_TRUE(jobs) << jobs.error();
    snapshot.jobs = *jobs;
    snapshot.files = cache_.get(queue_->snapshot_output_dir().string(),
                                [] { return Result<library::LibraryFiles>(); });
    return json::write_text(library::to_ordered(snapshot));
  }
};

TEST_F(SnapshotAnswer, EachChangeGivesANewVersionWhoseTextIsAFreshSnapshot) {
  const std::uint64_t first = completed_job({"one.mp4", "Trips/two.mp4"});
  const std::uint64_t second = completed_job({"three.mp4"});
  fs::create_directories(out_ / "Other");

  struct Step {
    const char* name;
    std::function<void()> change;
    bool writes_jobs;
    std::string_view shows = {};  // a text the answer then holds
  };
  const Step steps[] = {
      {"first answer", [] {}, false},
      {"a scan finished", [&] { run_scans(); }, false},
      {"clip renamed",
       [&] { ASSERT_TRUE(library::rename_artifact(*queue_, first, at("one.mp4"), "uno")); }, true},
      {"clip moved",
       [&] {
         ASSERT_TRUE(
             library::move_library_items(*queue_, {Item::Artifact{first, at("uno")}}, "Other"));
       },
       true},
      {"job deleted",
       [&] { ASSERT_TRUE(library::delete_library_items(*queue_, *trash_, {Item::Job{second}})); },
       true},
      {"job recorded by the worker", [&] { completed_job({"four.mp4"}); }, true},
      {"next scan finished",
       [&] {
         now_ += 2s;
         answer();
         run_scans();
       },
       false},
      {"output folder changed", [&] { queue_->set_output_dir(out_ / "Other"); }, false},
      {"scan running for 3 s",
       [&] {
         now_ += 3s;
         answer();
         now_ += 3s;
       },
       false, library::kWaitingForAccess},
      {"scan failed",
       [&] {
         fs::remove_all(out_ / "Other");
         test_support::write_file(out_ / "Other", "a file where the folder was");
         run_scans();
       },
       false, "Could not read your output folder"},
  };
  std::vector<std::string> versions;
  for (const Step& step : steps) {
    const std::uint64_t jobs_before = queue_->store().jobs_version();
    step.change();
    EXPECT_EQ(queue_->store().jobs_version() != jobs_before, step.writes_jobs) << step.name;
    const auto made = answer();
    ASSERT_TRUE(made.text) << step.name;
    EXPECT_EQ(*made.text, fresh_text()) << step.name;
    EXPECT_NE(made.text->find(step.shows), std::string::npos) << step.name;
    EXPECT_TRUE(std::ranges::find(versions, made.version) == versions.end()) << step.name;
    versions.push_back(made.version);
  }
  // The steps did show what they changed.
  const auto last = answer();
  EXPECT_EQ(last.text->find("three.mp4"), std::string::npos);
  EXPECT_NE(last.text->find("four.mp4"), std::string::npos);
}

TEST_F(SnapshotAnswer, UnchangedStateAnswersTheSameTextAndVersion) {
  completed_job({"one.mp4"});
  answer();
  run_scans();
  const auto kept = answer();
  const auto again = answer();
  EXPECT_EQ(again.version, kept.version);
  EXPECT_EQ(again.text, kept.text);  // the same text, not made again
  EXPECT_EQ(*again.text, fresh_text());

  // A finished scan that found the same as before is no change.
  now_ += 2s;
  answer();
  ASSERT_EQ(scans_.size(), 1u);
  run_scans();
  EXPECT_EQ(answer().version, kept.version);

  // The versions of one process share a part drawn at random at start.
  const std::string prefix = kept.version.substr(0, kept.version.find('-'));
  EXPECT_GE(prefix.size(), 8u);
  completed_job({"two.mp4"});
  const auto changed = answer();
  EXPECT_NE(changed.version, kept.version);
  EXPECT_TRUE(changed.version.starts_with(prefix + "-"));
}

}  // namespace
