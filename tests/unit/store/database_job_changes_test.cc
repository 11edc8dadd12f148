// The job rows' change count: every write to a job row moves it, whoever
// wrote, and a reader catches up row by row while the writes are remembered.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database_changes.h"
#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;
using models::JobStage;
using models::JobStatus;

// Builds a one-range batch where only request_id varies. insert_once deduplicates on that id, so
// admitting the same id twice makes one row.
models::CaptureBatch batch(const std::string& request_id) {
  models::CaptureBatch b;
  b.request_id = request_id;
  b.source = models::Source::YouTube{"https://youtu.be/a", std::nullopt};
  b.ranges.push_back({"c1", 0, 1000, models::MediaKind::Video});
  return b;
}

models::Artifact artifact(const std::string& path) {
  return {models::ArtifactKind::Video, path, "c1", 1280, 720};
}

// Opens the store on file_ with a manual clock, so the created_at of each admitted row comes from
// whatever clock_.millis holds at that moment.
class JobChanges : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(file_, clock_.clock());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  // Returns the row's id whether the request was new or already known. It yields 0 only after
  // recording a failure, so the test goes on.
  std::uint64_t admit(const std::string& request_id) {
    auto inserted = db_->insert_once(batch(request_id));
    EXPECT_TRUE(inserted) << inserted.error();
    return inserted ? inserted->first.id : 0;
  }
  void complete(std::uint64_t id, std::vector<models::Artifact> artifacts) {
    ASSERT_TRUE(
        db_->update(id, JobStatus::Completed, JobStage::Completed, 100, artifacts, std::nullopt));
  }
  std::vector<std::uint64_t> ids(const std::vector<database::StoredJob>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& row : rows) out.push_back(row.record.id);
    return out;
  }

  test_support::TempDir dir_;
  // Declared after dir_ because members are built in declaration order, and this path needs the
  // directory to exist first.
  std::filesystem::path file_ = dir_ / "mivra.db";
  ManualClock clock_;
  std::optional<Database> db_;
};

// The cases run in order and share state. The second "new" admit finds its row and writes nothing.
// The last clear follows the first, so it has no rows to delete and must leave the count alone.
TEST_F(JobChanges, EveryKindOfJobWriteMovesTheCountAndOtherTablesDoNot) {
  const std::uint64_t kept = admit("kept");
  const std::uint64_t other = admit("other");
  complete(other, {artifact("/a.mp4"), artifact("/b.mp4")});
  ASSERT_TRUE(db_->update(kept, JobStatus::Processing, JobStage::Downloading, 1, {}, std::nullopt));

  struct Case {
    const char* name;
    std::function<void()> write;
    bool moves;
  };
  const Case cases[] = {
      {"insert", [&] { admit("new"); }, true},
      {"insert of a known request", [&] { admit("new"); }, false},
      {"progress", [&] { db_->update_progress(kept, JobStage::Processing, 50); }, true},
      {"status and artifacts", [&] { complete(kept, {artifact("/k.mp4")}); }, true},
      {"artifact renamed",
       [&] { ASSERT_TRUE(db_->replace_artifact_path(other, "/a.mp4", "/c.mp4")); }, true},
      {"artifact dropped", [&] { ASSERT_TRUE(db_->remove_artifact_path(other, "/b.mp4")); }, true},
      {"delete", [&] { ASSERT_TRUE(db_->remove(kept)); }, true},
      {"folder colour", [&] { ASSERT_TRUE(db_->save_folder("A", "#000000")); }, false},
      {"media cache", [&] { ASSERT_TRUE(db_->save_media("k", json::Value::object(), 1, 2)); },
       false},
      {"telemetry", [&] { ASSERT_TRUE(db_->queue_telemetry("t", json::Value::object())); }, false},
      {"whole library cleared", [&] { ASSERT_TRUE(db_->clear_library()); }, true},
      {"clearing an empty library", [&] { ASSERT_TRUE(db_->clear_library()); }, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = db_->jobs_version();
    c.write();
    // Only whether the count changed is checked, not by how much, so a write may move it by more
    // than one.
    EXPECT_EQ(db_->jobs_version() != before, c.moves) << c.name;
  }
}

// Reopening puts the Processing row back to Queued, and that counts as a write. jobs_since(0) then
// lists only running's id, while the completed row is left out. After running is completed, the
// next open has nothing to recover and its count starts at 0.
TEST_F(JobChanges, RecoveryAtStartMovesTheCountOfTheReopenedStore) {
  const std::uint64_t running = admit("running");
  const std::uint64_t done = admit("done");
  complete(done, {artifact("/d.mp4")});
  ASSERT_TRUE(
      db_->update(running, JobStatus::Processing, JobStage::Downloading, 40, {}, std::nullopt));
  // Closes the first connection before the same file is opened again.
  db_.reset();

  {
    auto reopened = Database::open(file_, clock_.clock());
    ASSERT_TRUE(reopened) << reopened.error();
    const std::uint64_t recovered = reopened->jobs_version();
    EXPECT_GT(recovered, 0u);
    auto read = reopened->jobs_since(0);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->whole);
    EXPECT_EQ(read->written, (std::vector<std::uint64_t>{running}));
    ASSERT_EQ(read->rows.size(), 1u);
    EXPECT_EQ(read->rows[0].record.status, JobStatus::Queued);
    ASSERT_TRUE(reopened->update(running, JobStatus::Completed, JobStage::Completed, 100, {},
                                 std::nullopt));
  }

  // Nothing left unfinished: a store opened again starts with no writes.
  auto again = Database::open(file_, clock_.clock());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->jobs_version(), 0u);
}

// The two clock values give first a created_at of 1000 and both later rows 2000. This sets the
// order checked below.
TEST_F(JobChanges, ReaderCatchesUpRowByRowWhileTheWritesAreRemembered) {
  *clock_.millis = 1000;
  const std::uint64_t first = admit("first");
  *clock_.millis = 2000;
  const std::uint64_t second = admit("second");
  const std::uint64_t gone = admit("gone");

  auto whole = db_->jobs_since(std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(whole->whole);
  // Newest first, with the larger id first on a tie: gone and second share 2000, and gone was
  // admitted later.
  EXPECT_EQ(ids(whole->rows), (std::vector<std::uint64_t>{gone, second, first}));
  EXPECT_EQ(whole->version, db_->jobs_version());

  auto nothing = db_->jobs_since(whole->version);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->whole);
  EXPECT_TRUE(nothing->written.empty());
  EXPECT_TRUE(nothing->rows.empty());

  complete(first, {artifact("/f.mp4")});
  // Progress writes only touch Processing rows, so this call writes nothing and first appears once
  // in written.
  db_->update_progress(first, JobStage::Completed, 100);  // not processing: no row changes
  ASSERT_TRUE(db_->remove(gone));
  auto caught = db_->jobs_since(whole->version);
  ASSERT_TRUE(caught) << caught.error();
  EXPECT_FALSE(caught->whole);
  // written keeps the id of the deleted row. rows carries only the row that still exists, read in
  // full with its original created_at.
  EXPECT_EQ(caught->written, (std::vector<std::uint64_t>{first, gone}));
  ASSERT_EQ(ids(caught->rows), (std::vector<std::uint64_t>{first}));
  EXPECT_EQ(caught->rows[0].record.status, JobStatus::Completed);
  EXPECT_EQ(caught->rows[0].created_at, 1000);

  // More writes than are remembered: the reader gets the whole table again.
  const std::uint64_t behind = caught->version;
  ASSERT_TRUE(
      db_->update(second, JobStatus::Processing, JobStage::Processing, 1, {}, std::nullopt));
  // Runs KEPT + 1 progress writes, one more than are remembered, so the version in behind drops
  // out of the window and the next read returns the whole table.
  for (std::size_t i = 0; i <= database::JobChanges::KEPT; ++i)
    db_->update_progress(second, JobStage::Processing, static_cast<std::uint8_t>(i % 100));
  auto lapped = db_->jobs_since(behind);
  ASSERT_TRUE(lapped);
  EXPECT_TRUE(lapped->whole);
  EXPECT_EQ(ids(lapped->rows), (std::vector<std::uint64_t>{second, first}));
}

}  // namespace
