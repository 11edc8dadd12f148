// Operations on job rows.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "store/database_changes.h"
#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;
using models::Artifact;
using models::ArtifactKind;
using models::JobStage;
using models::JobStatus;

// The url lets two batches share a request_id yet differ in content. This shows that a second
// insert keeps the first stored batch.
models::CaptureBatch batch(const std::string& request_id,
                           const std::string& url = "https://youtu.be/a") {
  models::CaptureBatch b;
  b.request_id = request_id;
  b.source = models::Source::YouTube{url, std::nullopt};
  b.ranges.push_back({"c1", 0, 1000, models::MediaKind::Video});
  return b;
}

// Leaves width and height unset, which the stored JSON writes as null.
Artifact artifact(const std::string& path, ArtifactKind kind = ArtifactKind::Video) {
  Artifact a;
  a.kind = kind;
  a.path = path;
  a.range_id = "c1";
  return a;
}

class DatabaseJobs : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "mivra.db", clock_.clock());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  std::uint64_t admit(const std::string& request_id) {
    auto inserted = db_->insert_once(batch(request_id));
    EXPECT_TRUE(inserted) << inserted.error();
    return inserted ? inserted->first.id : 0;
  }
  // Returns the row as text columns, with NULL for absent values, so tests can compare exact
  // stored text.
  Rows state(std::uint64_t id) {
    return rows(*db_,
                "SELECT status, stage, progress, artifacts_json, error FROM jobs WHERE id = " +
                    std::to_string(id));
  }

  test_support::TempDir dir_;
  ManualClock clock_;
  std::optional<Database> db_;
};

// The clock value is stored unchanged as created_at text. The second insert, with a different URL,
// returns the first record and false, and the table still holds one row.
TEST_F(DatabaseJobs, InsertOnceAdmitsEachRequestIdOnce) {
  *clock_.millis = 1'765'000'000'123;
  auto first = db_->insert_once(batch("req", "https://youtu.be/first"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->second);
  const models::JobRecord& record = first->first;
  EXPECT_EQ(record.id, 1u);
  EXPECT_EQ(record.batch, batch("req", "https://youtu.be/first"));
  EXPECT_EQ(record.status, JobStatus::Queued);
  EXPECT_EQ(record.stage, JobStage::Queued);
  EXPECT_EQ(record.progress, std::nullopt);
  EXPECT_TRUE(record.artifacts.empty());
  EXPECT_TRUE(record.range_progress.empty());
  EXPECT_EQ(record.error, std::nullopt);
  EXPECT_EQ(
      rows(*db_, "SELECT request_id, request_json, created_at FROM jobs"),
      (Rows{{"req", models::to_text(batch("req", "https://youtu.be/first")), "1765000000123"}}));

  auto second = db_->insert_once(batch("req", "https://youtu.be/second"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->second);
  EXPECT_EQ(second->first, record);
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM jobs"), (Rows{{"1"}}));
}

// Eight threads race to admit one request id. Exactly one must see a new row, none may fail, and
// the table ends with one row.
TEST_F(DatabaseJobs, ConcurrentAdmissionsOfOneRequestCreateOneRow) {
  std::atomic<int> created{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto inserted = db_->insert_once(batch("same"));
      if (!inserted)
        ++failed;
      else if (inserted->second)
        ++created;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM jobs"), (Rows{{"1"}}));
}

// A known request id returns the stored row as it is. Status, progress, artifacts and error are
// not reset to queued.
TEST_F(DatabaseJobs, InsertOnceReturnsAFinishedRowUnchanged) {
  auto id = admit("req");
  ASSERT_TRUE(db_->update(id, JobStatus::Cancelled, JobStage::Cancelled, 30, {artifact("/c/a.mp4")},
                          "Cancelled"));
  auto again = db_->insert_once(batch("req"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->second);
  EXPECT_EQ(again->first.status, JobStatus::Cancelled);
  EXPECT_EQ(again->first.progress, std::optional<std::uint8_t>(30));
  EXPECT_EQ(again->first.artifacts, std::vector<Artifact>{artifact("/c/a.mp4")});
  EXPECT_EQ(again->first.error, std::optional<std::string>("Cancelled"));
}

// The stored request_json is cut short, so insert_once fails with the JSON reader's position
// message. It does not insert or return a row.
TEST_F(DatabaseJobs, InsertOnceFailsWhenTheStoredRowDoesNotRead) {
  exec(*db_,
       "INSERT INTO jobs (request_id, request_json, status, stage, created_at) "
       "VALUES ('req', '{\"requestId\":', 'queued', 'queued', 0)");
  auto inserted = db_->insert_once(batch("req"));
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().find("at line 1 column"), std::string::npos) << inserted.error();
}

// Once a row is Cancelled, a later update still reports success but changes nothing. Progress
// stays NULL from the cancelling update, and an update on the missing id 999 also succeeds.
TEST_F(DatabaseJobs, CancelledRowIsFinalForUpdate) {
  auto id = admit("req");
  ASSERT_TRUE(db_->update(id, JobStatus::Processing, JobStage::Cutting, 50, {}, std::nullopt));
  ASSERT_TRUE(db_->update(id, JobStatus::Cancelled, JobStage::Cancelled, std::nullopt, {},
                          "Cancelled by you"));
  EXPECT_TRUE(db_->update(id, JobStatus::Completed, JobStage::Completed, 100,
                          {artifact("/c/late.mp4")}, std::nullopt));
  EXPECT_EQ(state(id), (Rows{{"cancelled", "cancelled", "NULL", "[]", "Cancelled by you"}}));
  EXPECT_TRUE(db_->update(999, JobStatus::Failed, JobStage::Failed, std::nullopt, {}, "x"));
}

// Artifacts are written in order with keys kind, path, rangeId, width and height. Unset sizes are
// written as null.
TEST_F(DatabaseJobs, UpdateWritesEveryColumn) {
  auto id = admit("req");
  Artifact sized = artifact("/c/a.mp4");
  sized.width = 1920;
  sized.height = 1080;
  ASSERT_TRUE(db_->update(id, JobStatus::Failed, JobStage::Failed, 100,
                          {sized, artifact("/c/b.m4a", ArtifactKind::Audio)}, "Cut failed"));
  EXPECT_EQ(
      state(id),
      (Rows{
          {"failed", "failed", "100",
           R"([{"kind":"video","path":"/c/a.mp4","rangeId":"c1","width":1920,"height":1080},{"kind":"audio","path":"/c/b.m4a","rangeId":"c1","width":null,"height":null}])",
           "Cut failed"}}));
}

// The update fails with the table's CHECK message for 101, and the row keeps its queued values.
TEST_F(DatabaseJobs, ProgressAboveHundredIsRefusedByTheTable) {
  auto id = admit("req");
  auto updated = db_->update(id, JobStatus::Processing, JobStage::Cutting, 101, {}, std::nullopt);
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().find("CHECK constraint failed"), std::string::npos) << updated.error();
  EXPECT_EQ(state(id), (Rows{{"queued", "queued", "NULL", "[]", "NULL"}}));
}

// Each status gets its own request id from its label, so each case has a distinct row. Only the
// Processing row takes the new stage and progress 42. The others keep their stage and NULL
// progress.
TEST_F(DatabaseJobs, ProgressTouchesOnlyProcessingRows) {
  struct Case {
    JobStatus status;
    JobStage stage;
    bool changes;
  };
  const Case cases[] = {{JobStatus::Processing, JobStage::Preparing, true},
                        {JobStatus::Queued, JobStage::Queued, false},
                        {JobStatus::Waiting, JobStage::Waiting, false},
                        {JobStatus::Completed, JobStage::Completed, false},
                        {JobStatus::Failed, JobStage::Failed, false},
                        {JobStatus::Cancelled, JobStage::Cancelled, false}};
  for (const Case& c : cases) {
    auto id = admit("req-" + std::string(models::to_string(c.status)));
    ASSERT_TRUE(db_->update(id, c.status, c.stage, std::nullopt, {}, std::nullopt));
    db_->update_progress(id, JobStage::Downloading, 42);
    std::string stage(models::to_string(c.changes ? JobStage::Downloading : c.stage));
    EXPECT_EQ(rows(*db_, "SELECT stage, progress FROM jobs WHERE id = " + std::to_string(id)),
              (Rows{{stage, c.changes ? "42" : "NULL"}}))
        << models::to_string(c.status);
  }
  db_->update_progress(999, JobStage::Cutting, 1);  // a missing id is no error
}

// Trace: b was admitted at 3000, c and d at 2000, and a at 1000. The expected order is b, then d
// before c by larger id, then a.
TEST_F(DatabaseJobs, ListIsNewestFirstWithLargerIdFirstOnTies) {
  auto list = db_->list();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());

  *clock_.millis = 1000;
  auto a = admit("a");
  *clock_.millis = 3000;
  auto b = admit("b");
  *clock_.millis = 2000;
  auto c = admit("c");
  auto d = admit("d");
  list = db_->list();
  ASSERT_TRUE(list) << list.error();
  std::vector<std::uint64_t> ids;
  for (auto& record : *list) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{b, d, c, a}));
}

// One row whose request is not JSON makes the whole list fail. Once that is fixed, artifacts_json
// as an object rather than an array still fails it.
TEST_F(DatabaseJobs, ListFailsAsAWholeOnOneUnreadableRow) {
  admit("good");
  exec(*db_,
       "INSERT INTO jobs (request_id, request_json, status, stage, created_at) "
       "VALUES ('bad', 'not json', 'completed', 'completed', 0)");
  EXPECT_FALSE(db_->list());
  exec(*db_, "UPDATE jobs SET request_json = '" + models::to_text(batch("bad")) +
                 "', artifacts_json = '{}' WHERE request_id = 'bad'");
  EXPECT_FALSE(db_->list());
}

// Each case overwrites the same row's stage. Only exact lowercase labels map to their stage. Other
// casing, an empty label or an unknown word reads as Queued, while the status still reads as
// Completed.
TEST_F(DatabaseJobs, StoredLabelsReadByExactText) {
  struct Case {
    const char* stage;
    JobStage read;
  };
  const Case cases[] = {{"cancelled", JobStage::Cancelled},
                        {"waiting", JobStage::Waiting},
                        {"queued", JobStage::Queued},
                        {"preparing", JobStage::Preparing},
                        {"downloading", JobStage::Downloading},
                        {"cutting", JobStage::Cutting},
                        {"processing", JobStage::Processing},
                        {"combining", JobStage::Combining},
                        {"completed", JobStage::Completed},
                        {"failed", JobStage::Failed},
                        {"Downloading", JobStage::Queued},
                        {"", JobStage::Queued},
                        {"paused", JobStage::Queued}};
  auto id = admit("req");
  for (const Case& c : cases) {
    exec(*db_, "UPDATE jobs SET status = 'completed', stage = '" + std::string(c.stage) +
                   "' WHERE id = " + std::to_string(id));
    auto list = db_->list();
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_EQ(list->front().stage, c.read) << c.stage;
    EXPECT_EQ(list->front().status, JobStatus::Completed);
  }
}

TEST_F(DatabaseJobs, RequestReadsTheStoredBatch) {
  auto id = admit("req");
  auto request = db_->request(id);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(*request, batch("req"));
  // The id after the only admitted one has no row.
  EXPECT_EQ(db_->request(id + 1).error(), "Record not found");
}

TEST_F(DatabaseJobs, RemoveDeletesAndMissingIdIsFine) {
  auto id = admit("req");
  EXPECT_TRUE(db_->remove(id));
  // Removing an id that is already gone still reports success.
  EXPECT_TRUE(db_->remove(id));
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM jobs"), (Rows{{"0"}}));
}

// Removing the last artifact, or calling this on a row with none, deletes the whole row. Otherwise
// every copy of the exact path goes, and a path differing only in case removes nothing.
TEST_F(DatabaseJobs, RemoveArtifactPath) {
  struct Case {
    const char* name;
    std::vector<Artifact> before;
    std::string path;
    std::optional<std::vector<Artifact>> after;  // none: the row is gone
  };
  const std::vector<Case> cases = {
      {"OnlyArtifact", {artifact("/c/a.mp4")}, "/c/a.mp4", std::nullopt},
      {"EveryCopyOfThePath",
       {artifact("/c/a.mp4"), artifact("/c/b.mp4"), artifact("/c/a.mp4")},
       "/c/a.mp4",
       std::vector<Artifact>{artifact("/c/b.mp4")}},
      {"NoMatch",
       {artifact("/c/a.mp4"), artifact("/c/b.mp4")},
       "/c/A.mp4",
       std::vector<Artifact>{artifact("/c/a.mp4"), artifact("/c/b.mp4")}},
      {"AlreadyEmpty", {}, "/c/a.mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    auto id = admit(c.name);
    ASSERT_TRUE(
        db_->update(id, JobStatus::Completed, JobStage::Completed, 100, c.before, std::nullopt));
    ASSERT_TRUE(db_->remove_artifact_path(id, c.path)) << c.name;
    auto stored = rows(*db_, "SELECT artifacts_json FROM jobs WHERE id = " + std::to_string(id));
    if (!c.after) {
      EXPECT_TRUE(stored.empty()) << c.name;
    } else {
      EXPECT_EQ(stored, (Rows{{models::to_text(*c.after)}})) << c.name;
    }
  }
  // A missing id fails, unlike remove on a missing id.
  EXPECT_EQ(db_->remove_artifact_path(999, "/c/a.mp4").error(), "Record not found");
}

// Every artifact with the old path is renamed, whatever its kind or range, and the order is kept.
// A path with no match leaves the JSON unchanged but still succeeds.
TEST_F(DatabaseJobs, ReplaceArtifactPath) {
  auto id = admit("req");
  Artifact audio = artifact("/c/a.mp4", ArtifactKind::Audio);
  audio.range_id = std::nullopt;
  ASSERT_TRUE(db_->update(id, JobStatus::Completed, JobStage::Completed, 100,
                          {artifact("/c/a.mp4"), artifact("/c/b.mp4"), audio}, std::nullopt));
  ASSERT_TRUE(db_->replace_artifact_path(id, "/c/a.mp4", "/c/Renamed.mp4"));
  Artifact renamed_audio = audio;
  renamed_audio.path = "/c/Renamed.mp4";
  std::vector<Artifact> expected = {artifact("/c/Renamed.mp4"), artifact("/c/b.mp4"),
                                    renamed_audio};
  EXPECT_EQ(state(id)[0][3], models::to_text(expected));

  ASSERT_TRUE(db_->replace_artifact_path(id, "/c/none.mp4", "/c/x.mp4"));
  EXPECT_EQ(state(id)[0][3], models::to_text(expected));
  EXPECT_EQ(db_->replace_artifact_path(999, "/a", "/b").error(), "Record not found");
}

TEST_F(DatabaseJobs, AMissingRowIsNotFoundByKind) {
  const std::uint64_t missing = admit("req") + 1;
  // Three different reads of one missing id must all give the same not-found error.
  const Error errors[] = {
      db_->request(missing).error(),
      db_->remove_artifact_path(missing, "/c/a.mp4").error(),
      db_->replace_artifact_path(missing, "/a", "/b").error(),
  };
  for (const Error& error : errors) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    EXPECT_EQ(error, database::kRecordNotFound);
  }
}

// Clearing empties jobs and folders but leaves the media cache, the telemetry outbox and the four
// migration rows. Ids start again at 1 afterwards. The clock is in milliseconds and save_media
// takes seconds, hence the division by 1000.
TEST_F(DatabaseJobs, ClearLibraryEmptiesJobsAndFoldersOnly) {
  admit("a");
  admit("b");
  ASSERT_TRUE(db_->save_folder("Talks", "#112233"));
  const std::int64_t now = *clock_.millis / 1000;
  ASSERT_TRUE(db_->save_media("k", {{"id", "k"}}, now, now + 600));
  ASSERT_TRUE(db_->queue_telemetry("r", {{"n", 1}}));

  ASSERT_TRUE(db_->clear_library());
  auto list = db_->list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(db_->folder_colors()->size(), 0u);
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM media_cache"), (Rows{{"1"}}));
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM telemetry_outbox"), (Rows{{"1"}}));
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM mivra_migrations"), (Rows{{"4"}}));
  EXPECT_EQ(admit("c"), 1u);
}

// The trigger aborts the folder delete, and the jobs row survives too, so both deletes stand or
// fall together. The error is the trigger's message.
TEST_F(DatabaseJobs, ClearLibraryFailingPartWayKeepsBothTables) {
  admit("a");
  ASSERT_TRUE(db_->save_folder("Talks", "#112233"));
  exec(*db_,
       "CREATE TRIGGER keep_folders BEFORE DELETE ON folders "
       "BEGIN SELECT RAISE(ABORT, 'folders are kept'); END;");
  auto cleared = db_->clear_library();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "folders are kept");
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM jobs"), (Rows{{"1"}}));
  EXPECT_EQ(rows(*db_, "SELECT count(*) FROM folders"), (Rows{{"1"}}));
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(db_->save_folder("Other", "#000000"));
}

// The job changes count: every write to a job row moves it, whoever wrote.
void complete(const Database& db, std::uint64_t id, const std::vector<Artifact>& artifacts) {
  ASSERT_TRUE(
      db.update(id, JobStatus::Completed, JobStage::Completed, 100, artifacts, std::nullopt));
}

// Builds a sized 1280x720 video artifact on range c1.
Artifact video(const std::string& path) {
  return {ArtifactKind::Video, path, "c1", 1280, 720};
}

std::vector<std::uint64_t> ids_of(const std::vector<database::StoredJob>& rows) {
  std::vector<std::uint64_t> out;
  for (const auto& row : rows) out.push_back(row.record.id);
  return out;
}

// The cases share state in order. The repeated "new" admit and the second clear find nothing to
// write, so they must not move the count.
TEST_F(DatabaseJobs, EveryKindOfJobWriteMovesTheCountAndOtherTablesDoNot) {
  const std::uint64_t kept = admit("kept");
  const std::uint64_t other = admit("other");
  complete(*db_, other, {video("/a.mp4"), video("/b.mp4")});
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
      {"status and artifacts", [&] { complete(*db_, kept, {video("/k.mp4")}); }, true},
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
    EXPECT_EQ(db_->jobs_version() != before, c.moves) << c.name;
  }
}

// Reopening turns the Processing row back to Queued and reports only that id as written. Once it
// is completed, a third open recovers nothing and starts at 0.
TEST_F(DatabaseJobs, RecoveryAtStartMovesTheCountOfTheReopenedStore) {
  const std::uint64_t running = admit("running");
  const std::uint64_t done = admit("done");
  complete(*db_, done, {video("/d.mp4")});
  ASSERT_TRUE(
      db_->update(running, JobStatus::Processing, JobStage::Downloading, 40, {}, std::nullopt));
  // Closes this connection so the file is reopened by a fresh store.
  db_.reset();

  {
    auto reopened = Database::open(dir_ / "mivra.db", clock_.clock());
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
  auto again = Database::open(dir_ / "mivra.db", clock_.clock());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->jobs_version(), 0u);
}

// Whole reads and catch-up reads share one version. A reader more than kKept writes behind gets
// the whole table instead of the ids written.
TEST_F(DatabaseJobs, ReaderCatchesUpRowByRowWhileTheWritesAreRemembered) {
  *clock_.millis = 1000;
  const std::uint64_t first = admit("first");
  *clock_.millis = 2000;
  const std::uint64_t second = admit("second");
  const std::uint64_t gone = admit("gone");

  auto whole = db_->jobs_since(std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(whole->whole);
  EXPECT_EQ(ids_of(whole->rows), (std::vector<std::uint64_t>{gone, second, first}));
  EXPECT_EQ(whole->version, db_->jobs_version());

  auto nothing = db_->jobs_since(whole->version);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->whole);
  EXPECT_TRUE(nothing->written.empty());
  EXPECT_TRUE(nothing->rows.empty());

  complete(*db_, first, {video("/f.mp4")});
  db_->update_progress(first, JobStage::Completed, 100);  // not processing: no row changes
  ASSERT_TRUE(db_->remove(gone));
  auto caught = db_->jobs_since(whole->version);
  ASSERT_TRUE(caught) << caught.error();
  EXPECT_FALSE(caught->whole);
  EXPECT_EQ(caught->written, (std::vector<std::uint64_t>{first, gone}));
  ASSERT_EQ(ids_of(caught->rows), (std::vector<std::uint64_t>{first}));
  EXPECT_EQ(caught->rows[0].record.status, JobStatus::Completed);
  EXPECT_EQ(caught->rows[0].created_at, 1000);

  // More writes than are remembered: the reader gets the whole table again.
  const std::uint64_t behind = caught->version;
  ASSERT_TRUE(
      db_->update(second, JobStatus::Processing, JobStage::Processing, 1, {}, std::nullopt));
  // kKept + 1 writes push the earlier version out of what is remembered.
  for (std::size_t i = 0; i <= database::JobChanges::kKept; ++i)
    db_->update_progress(second, JobStage::Processing, static_cast<std::uint8_t>(i % 100));
  auto lapped = db_->jobs_since(behind);
  ASSERT_TRUE(lapped);
  EXPECT_TRUE(lapped->whole);
  EXPECT_EQ(ids_of(lapped->rows), (std::vector<std::uint64_t>{second, first}));
}

}  // namespace
