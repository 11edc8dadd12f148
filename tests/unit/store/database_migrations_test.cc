// Older layouts brought to the current one, and failed migrations undone.
#include <gtest/gtest.h>

#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;

// Starts from the legacy fixture alone, so this one opening has to apply all four migrations,
// including the import of jobs_legacy into the new jobs table.
TEST(DatabaseMigrations, LegacyJobTableIsImportedExactly) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "legacy_jobs.sql");

  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();
  // All four versions are recorded, so the import and both later migrations ran on the same
  // opening.
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  // The legacy table is dropped once its rows have been copied.
  EXPECT_TRUE(rows(*db, "SELECT name FROM sqlite_master WHERE name = 'jobs_legacy'").empty());
  // SELECT * compares every column in table order: id, request id, request JSON, status, stage,
  // progress, artifacts JSON, error and created_at. Ids and timestamps carry over unchanged, a
  // null progress stays NULL, and job 8 reads back with the empty list '[]' as its artifacts.
  EXPECT_EQ(
      rows(*db, "SELECT * FROM jobs ORDER BY id"),
      (Rows{
          {"7", "legacy-7",
           R"({"requestId":"legacy-7","source":{"kind":"youtube","url":"https://www.youtube.com/watch?v=abc","title":"Talk"},"outputMode":"separate","preset":{"qualityHeight":null,"removeSilence":false,"audioClean":false},"ranges":[{"id":"range-1","startMs":1000,"endMs":5000,"mediaKind":"audio"}]})",
           "completed", "completed", "100",
           R"([{"kind":"audio","path":"/home/u/Clips/Talk.m4a","rangeId":"range-1"}])", "NULL",
           "1700000000000"},
          {"8", "legacy-8",
           R"({"requestId":"legacy-8","source":{"kind":"youtube","url":"https://youtu.be/xyz","title":null},"outputMode":"separate","preset":{"qualityHeight":null,"removeSilence":false,"audioClean":false},"ranges":[{"id":"range-1","startMs":0,"endMs":2500,"mediaKind":"video"}]})",
           "failed", "failed", "NULL", "[]", "Cut failed", "1700000001000"},
          // Imported as processing with stage queued, then reset by the opening.
          {"9", "legacy-9",
           R"({"requestId":"legacy-9","source":{"kind":"youtube","url":"https://www.youtube.com/watch?v=q","title":"Half done"},"outputMode":"separate","preset":{"qualityHeight":null,"removeSilence":false,"audioClean":false},"ranges":[{"id":"range-1","startMs":10,"endMs":20,"mediaKind":"video"}]})",
           "queued", "queued", "NULL", "[]", "NULL", "1700000002000"}}));
}

// Checks that the imported JSON columns parse back into job records, not only that the text was
// copied.
TEST(DatabaseMigrations, ImportedLegacyRowsReadAsJobRecords) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "legacy_jobs.sql");
  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();

  auto jobs = db->list();
  ASSERT_TRUE(jobs) << jobs.error();
  // back() is job 7, the one created earliest, so list() puts the oldest job last.
  ASSERT_EQ(jobs->size(), 3u);
  const models::JobRecord& talk = jobs->back();
  EXPECT_EQ(talk.id, 7u);
  EXPECT_EQ(talk.batch.request_id, "legacy-7");
  // The stored request JSON shown in the test above has no capture origin, yet the record reads
  // "desktop", so the value is filled in when the row is read.
  EXPECT_EQ(talk.batch.capture_origin, "desktop");
  ASSERT_TRUE(talk.batch.source.is_youtube());
  EXPECT_EQ(talk.batch.source.youtube()->title, std::optional<std::string>("Talk"));
  EXPECT_EQ(talk.status, models::JobStatus::Completed);
  ASSERT_EQ(talk.artifacts.size(), 1u);
  EXPECT_EQ(talk.artifacts[0].kind, models::ArtifactKind::Audio);
  EXPECT_EQ(talk.artifacts[0].path, "/home/u/Clips/Talk.m4a");
  EXPECT_EQ(talk.artifacts[0].range_id, std::optional<std::string>("range-1"));
}

// Row 1 comes out with its source nested under "source" at the end of the object. Row 2 already
// had a nested source and keeps its extra "sourceUrl" untouched.
TEST(DatabaseMigrations, FlatSourceRequestsAreLiftedAndOthersLeftAlone) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "flat_source_requests.sql");

  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  EXPECT_EQ(
      rows(*db, "SELECT id, request_json FROM jobs ORDER BY id"),
      (Rows{
          {"1",
           R"({"requestId":"flat","outputMode":"combined","preset":{"qualityHeight":720},"ranges":[],"source":{"kind":"youtube","url":"https://youtu.be/u","title":"T"}})"},
          {"2",
           R"({"requestId":"nested","source":{"kind":"local","path":"/v.mp4","title":"V"},"sourceUrl":"https://youtu.be/keep","outputMode":"separate","preset":{"qualityHeight":null},"ranges":[]})"},
          // Not JSON: skipped rather than failing every future start.
          {"3", "{not json"}}));
}

// Rebuilding the jobs table so that it accepts the new statuses must keep every row, the other
// tables and the created_at index.
TEST(DatabaseMigrations, JobTableWithoutNewStatusesIsRebuiltKeepingRows) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "before_recovery.sql");
  // Read straight from the file before opening, so it can be compared with the rebuilt table.
  auto before = rows(file, "SELECT * FROM jobs");

  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  EXPECT_EQ(rows(*db, "SELECT * FROM jobs"), before);
  EXPECT_EQ(rows(*db, "SELECT name, color FROM folders"), (Rows{{"Talks", "#112233"}}));
  // Only named indexes are listed; names starting with sqlite_ belong to SQLite's automatic ones.
  EXPECT_EQ(rows(*db,
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'jobs' "
                 "AND name NOT LIKE 'sqlite_%'"),
            (Rows{{"jobs_created_at"}}));
  // 'cancelled' is one of the new statuses, so this update would throw if the old check were still
  // in place.
  exec(*db, "UPDATE jobs SET status = 'cancelled' WHERE id = 4");
  EXPECT_EQ(rows(*db, "SELECT status FROM jobs"), (Rows{{"cancelled"}}));
}

TEST(DatabaseMigrations, FailedMigrationIsUndoneWithItsVersionAndRetriedNextTime) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "before_recovery.sql");
  // A leftover table with the name that the recovery migration creates makes migration 3 fail
  // partway through.
  run_sql(file, "CREATE TABLE jobs_recovery (leftover TEXT);");
  auto before = rows(file, "SELECT * FROM jobs");

  auto failed = Database::open(file);
  ASSERT_FALSE(failed);
  // SQLite's own error text is passed through unchanged.
  EXPECT_EQ(failed.error(), "table jobs_recovery already exists");
  // Migration 3's version is missing, so its changes and its version entry are undone together.
  EXPECT_EQ(versions(file), (std::vector<std::string>{"20260901_000001_prepare_schema",
                                                      "20260901_000002_import_legacy"}));
  EXPECT_EQ(rows(file, "SELECT * FROM jobs"), before);
  // media_cache is absent, so no later migration ran after the failure.
  EXPECT_TRUE(rows(file, "SELECT name FROM sqlite_master WHERE name = 'media_cache'").empty());

  // With the obstacle removed, the next opening retries migration 3 and then runs 4.
  run_sql(file, "DROP TABLE jobs_recovery;");
  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  // The rows survive both the failed attempt and the successful retry.
  EXPECT_EQ(rows(*db, "SELECT * FROM jobs"), before);
}

// Migration 4 finds its table already present; the opening must fail without keeping any part of
// that migration.
TEST(DatabaseMigrations, MediaCacheMigrationFailsAsAWholeWhenItsTableExists) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "before_recovery.sql");
  run_sql(file, "CREATE TABLE media_cache (cache_key TEXT);");

  auto db = Database::open(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "table media_cache already exists");
  // Migration 3 ran in full and stays; migration 4 left nothing behind.
  EXPECT_EQ(versions(file), (std::vector<std::string>{"20260901_000001_prepare_schema",
                                                      "20260901_000002_import_legacy",
                                                      "20260910_000003_job_recovery"}));
  // After a full open telemetry_outbox exists, so its absence here shows that nothing from the
  // failed migration was kept.
  EXPECT_TRUE(rows(file, "SELECT name FROM sqlite_master WHERE name = 'telemetry_outbox'").empty());
}

// The legacy status 'paused' is outside the allowed set and trips the CHECK constraint during the
// import.
TEST(DatabaseMigrations, LegacyRowWithUnknownStatusFailsTheImportOnly) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_fixture(file, "legacy_bad_status.sql");

  auto db = Database::open(file);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().find("CHECK constraint failed"), std::string::npos) << db.error();
  // Only migration 1 is recorded, so the import and every migration after it are absent.
  EXPECT_EQ(versions(file), (std::vector<std::string>{"20260901_000001_prepare_schema"}));
  // The legacy table and its row stay in place for a later attempt.
  EXPECT_EQ(rows(file, "SELECT id, status FROM jobs_legacy"), (Rows{{"3", "paused"}}));
  // jobs exists, because migration 1 created it, but it holds none of the legacy rows; a missing
  // table would make rows() throw.
  EXPECT_TRUE(rows(file, "SELECT * FROM jobs").empty());
}

}  // namespace
