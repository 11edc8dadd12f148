// Opening the store: file and folder creation, set-up at every opening,
// refusal of unknown versions and of files that are not databases, the lock.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/unit/store/database_test_support.h"

namespace {

using namespace store_test;
using database::Database;

// The folders in this path do not exist yet. Opening creates a/b and the file, then runs every
// migration.
TEST(DatabaseOpen, CreatesMissingFoldersTablesAndRecordsEveryVersion) {
  test_support::TempDir dir;
  auto file = dir / "a/b/mivra.db";
  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();

  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  // The store switches the file to write-ahead logging.
  EXPECT_EQ(rows(*db, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  // Lists every table and index that is not SQLite's own after all migrations, so an unexpected
  // extra object would fail the test.
  EXPECT_EQ(rows(*db,
                 "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                 "ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"table", "folders"},
                                                   {"table", "jobs"},
                                                   {"index", "jobs_created_at"},
                                                   {"table", "media_cache"},
                                                   {"table", "mivra_migrations"},
                                                   {"table", "telemetry_outbox"}}));
  // Columns of the job table: name, declared type, not-null flag, default, key position.
  EXPECT_EQ(
      rows(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('jobs')"),
      (std::vector<std::vector<std::string>>{{"id", "INTEGER", "0", "NULL", "1"},
                                             {"request_id", "TEXT", "1", "NULL", "0"},
                                             {"request_json", "TEXT", "1", "NULL", "0"},
                                             {"status", "TEXT", "1", "NULL", "0"},
                                             {"stage", "TEXT", "1", "NULL", "0"},
                                             {"progress", "INTEGER", "0", "NULL", "0"},
                                             {"artifacts_json", "TEXT", "1", "'[]'", "0"},
                                             {"error", "TEXT", "0", "NULL", "0"},
                                             {"created_at", "INTEGER", "1", "NULL", "0"}}));
}

// Tries eight labels one by one. exec throws std::runtime_error when an insert is refused, so
// 'admitted' records the outcome of each.
TEST(DatabaseOpen, StatusCheckAdmitsExactlyTheSixLabels) {
  test_support::TempDir dir;
  auto db = Database::open(dir / "mivra.db");
  ASSERT_TRUE(db) << db.error();
  int id = 0;
  // The last two labels are a copy in the wrong case and an unknown label; both must be refused,
  // so the check compares the exact text.
  for (std::string status : {"queued", "processing", "completed", "failed", "waiting", "cancelled",
                             "Queued", "paused"}) {
    ++id;
    std::string sql =
        "INSERT INTO jobs (request_id, request_json, status, stage, created_at) "
        "VALUES ('r" +
        std::to_string(id) + "', '{}', '" + status + "', 'x', 0)";
    bool admitted = true;
    try {
      exec(*db, sql);
    } catch (const std::runtime_error&) {
      admitted = false;
    }
    // Only "Queued" and "paused" may be refused. The status is streamed with any failure to name
    // the label at fault.
    EXPECT_EQ(admitted, status != "Queued" && status != "paused") << status;
  }
}

// The first opening creates the schema. The second comes after rows have been planted directly: it
// must run no migration but still do the set-up that happens at every opening.
TEST(DatabaseOpen, ReopeningRunsNoMigrationButResetsInterruptedJobsAndPurges) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  ManualClock clock;
  clock.set_seconds(2'000'000'000);
  { ASSERT_TRUE(Database::open(file, clock.clock())); }
  // The same instant as the clock, in seconds, used to place the cache rows around the cutoff.
  const std::int64_t now = 2'000'000'000;
  // Plants jobs in every status and two cache rows whose third column is a time in seconds:
  // 'stale' exactly 259,200 s (three days) before now, 'kept' one second later. Journal mode is
  // set back to DELETE so the test can see the opening restore WAL.
  run_sql(file, R"(
    INSERT INTO jobs VALUES
      (1, 'w', '{}', 'waiting', 'waiting', 40, '[{"kind":"video"}]', 'Network lost', 1),
      (2, 'p', '{}', 'processing', 'cutting', 70, '[]', NULL, 2),
      (3, 'q', '{}', 'queued', 'preparing', 0, '[]', 'old', 3),
      (4, 'c', '{}', 'completed', 'completed', 100, '[]', NULL, 4),
      (5, 'f', '{}', 'failed', 'failed', 12, '[]', 'Cut failed', 5),
      (6, 'x', '{}', 'cancelled', 'cancelled', 30, '[]', 'Cancelled', 6);
    INSERT INTO media_cache VALUES
      ('stale', '{}', )" +
                    std::to_string(now - 259'200) + R"(, 0),
      ('kept', '{}', )" +
                    std::to_string(now - 259'199) + R"(, 0);
    PRAGMA journal_mode=DELETE;
  )");

  auto db = Database::open(file, clock.clock());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(versions(file), ALL_VERSIONS);
  EXPECT_EQ(rows(*db, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  // Waiting, processing and queued jobs all come back queued at stage queued, with progress and
  // error cleared and artifacts kept. Completed, failed and cancelled jobs are untouched.
  EXPECT_EQ(
      rows(*db, "SELECT id, status, stage, progress, artifacts_json, error FROM jobs ORDER BY id"),
      (std::vector<std::vector<std::string>>{
          {"1", "queued", "queued", "NULL", R"([{"kind":"video"}])", "NULL"},
          {"2", "queued", "queued", "NULL", "[]", "NULL"},
          {"3", "queued", "queued", "NULL", "[]", "NULL"},
          {"4", "completed", "completed", "100", "[]", "NULL"},
          {"5", "failed", "failed", "12", "[]", "Cut failed"},
          {"6", "cancelled", "cancelled", "30", "[]", "Cancelled"}}));
  // The row exactly three days old is purged and the one a second younger is kept, so the cutoff
  // includes the three-day age itself.
  EXPECT_EQ(rows(*db, "SELECT cache_key FROM media_cache"),
            (std::vector<std::vector<std::string>>{{"kept"}}));
}

// A zero-byte file is accepted as an empty database, not refused as one that is not a database.
TEST(DatabaseOpen, EmptyFileIsSetUpLikeANewOne) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  test_support::write_file(file, "");
  auto db = Database::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(versions(file), ALL_VERSIONS);
}

// One version string to plant in the migrations table. name becomes the suffix of the test's name.
struct UnknownVersionCase {
  const char* name;
  const char* version;
};

class DatabaseUnknownVersion : public testing::TestWithParam<UnknownVersionCase> {};

TEST_P(DatabaseUnknownVersion, IsRefusedAndNothingChanges) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  ManualClock clock;
  { ASSERT_TRUE(Database::open(file, clock.clock())); }
  // Besides the unknown version, plants a processing job and an old cache row. A normal opening
  // would reset the first and purge the second, so their survival shows that the refusal comes
  // before any set-up.
  run_sql(file,
          std::string("INSERT INTO mivra_migrations VALUES ('") + GetParam().version +
              "');"
              "INSERT INTO jobs VALUES (1, 'p', '{}', 'processing', 'cutting', 70, '[]', 'e', 2);"
              "INSERT INTO media_cache VALUES ('stale', '{}', 0, 0);");
  auto before = rows(file, "SELECT * FROM jobs");

  auto db = Database::open(file, clock.clock());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "This database was created by a newer Mivra version");
  EXPECT_EQ(rows(file, "SELECT * FROM jobs"), before);
  EXPECT_EQ(rows(file, "SELECT cache_key FROM media_cache"),
            (std::vector<std::vector<std::string>>{{"stale"}}));
}

// The refused versions: one from later, and three that differ from a known version only by a
// trailing space, by letter case, or by being empty, so matching is exact.
INSTANTIATE_TEST_SUITE_P(
    Versions, DatabaseUnknownVersion,
    testing::Values(UnknownVersionCase{"LaterVersion", "20270101_000005_later"},
                    UnknownVersionCase{"TrailingBlank", "20261003_000004_media_cache "},
                    UnknownVersionCase{"OtherCase", "20260901_000001_PREPARE_SCHEMA"},
                    UnknownVersionCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The file holds nothing but the migrations table. The refusal must come before migration 1
// creates jobs.
TEST(DatabaseOpen, UnknownVersionIsRefusedBeforeAnyMigrationRuns) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  run_sql(file,
          "CREATE TABLE mivra_migrations(version TEXT PRIMARY KEY NOT NULL);"
          "INSERT INTO mivra_migrations VALUES ('20270101_000005_later');");
  auto db = Database::open(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "This database was created by a newer Mivra version");
  EXPECT_TRUE(rows(file, "SELECT name FROM sqlite_master WHERE name = 'jobs'").empty());
}

TEST(DatabaseOpen, FileThatIsNotADatabaseIsRefusedAndLeftAsItWas) {
  test_support::TempDir dir;
  auto file = dir / "mivra.db";
  // Plain text padded with 4096 filler bytes, so the file is not empty and cannot be treated like
  // an empty one.
  const std::string content = "These are my notes, not a database.\n" + std::string(4096, 'x');
  test_support::write_file(file, content);
  auto db = Database::open(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
  // The file is byte-for-byte unchanged and no WAL file appears beside it.
  EXPECT_EQ(test_support::read_file(file), content);
  EXPECT_FALSE(std::filesystem::exists(dir / "mivra.db-wal"));
}

// A regular file sits where a folder has to be created; the error is the system's own message.
TEST(DatabaseOpen, FolderThatCannotBeCreatedGivesTheSystemText) {
  test_support::TempDir dir;
  test_support::write_file(dir / "occupied", "a file where a folder should be");
  auto db = Database::open(dir / "occupied/Mivra/mivra.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Not a directory");
}

// The file name holds the byte 0xFF, which is never valid UTF-8. The folder is created before the
// name is checked, and it stays empty.
TEST(DatabaseOpen, PathThatIsNotUtf8IsRefusedAfterTheFolderIsMade) {
  test_support::TempDir dir;
  auto folder = dir / "data";
  auto db = Database::open(folder / std::string("mivra-\xff.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Database path is not valid UTF-8");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Runs `work` without the right to write other users' files: directly when the
// test is unprivileged, else in a child process that gives up root first.
std::string without_privileges(const std::function<std::string()>& work) {
  // An unprivileged process already hits the permission checks, so no child process is needed.
  if (::geteuid() != 0) return work();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // The child runs work and writes its text into the pipe, then leaves with _exit, which skips
  // atexit handlers and static destructors. The parent reads that text.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    // Supplementary groups and the group id go first, because once the user id is dropped the
    // process can no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      answer = "could not drop privileges";
    else
      answer = work();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  // Reads until end of file. That comes once the child exits, because the parent closed its own
  // write end beforehand.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  // The status only serves to reap the child; the returned text alone decides the test.
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// Gives "opened" on success or else the store's error text, as a plain string that can cross the
// pipe.
std::string open_error(const std::filesystem::path& file) {
  auto db = Database::open(file);
  return db ? std::string("opened") : std::string(db.error());
}

// The file cannot be created in a folder without write permission, so opening fails at the SQLite
// connection. The temp folder gets 0755 so that the unprivileged child can reach it.
TEST(DatabaseOpen, ReadOnlyFolderWithoutFileGivesTheConnectionError) {
  test_support::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  auto folder = dir / "locked";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  EXPECT_EQ(without_privileges([&] { return open_error(folder / "mivra.db"); }),
            "unable to open database file");
  // The failed open leaves no file or log behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// An existing database whose file and folder are both read-only. Opening must fail when set-up
// tries to write, and must change no byte.
TEST(DatabaseOpen, DatabaseInReadOnlyFolderIsRefusedAndKeptIntact) {
  test_support::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  auto folder = dir / "locked";
  auto file = folder / "mivra.db";
  {
    auto db = Database::open(file);
    ASSERT_TRUE(db) << db.error();
    exec(*db, "INSERT INTO jobs VALUES (1, 'p', '{}', 'processing', 'cutting', 70, '[]', NULL, 2)");
  }
  run_sql(file, "PRAGMA journal_mode=DELETE;");  // folds the log back into the file
  // The bytes are captured after the log has been folded back in, so the later comparison covers
  // all the data.
  const std::string before = test_support::read_file(file);
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));

  std::string error = without_privileges([&] { return open_error(file); });
  EXPECT_EQ(error, "attempt to write a readonly database");
  EXPECT_EQ(test_support::read_file(file), before);
}

// Copies of a Database share one lock. An exception thrown while a connection is held breaks it
// for every copy, and each later call returns "Database lock failed".
TEST(DatabaseLock, OperationEndingAbnormallyBreaksTheLockForGood) {
  test_support::TempDir dir;
  auto db = Database::open(dir / "mivra.db");
  ASSERT_TRUE(db) << db.error();
  // The copy is made before the failure, so it shares the lock with db.
  Database copy = *db;
  ASSERT_TRUE(copy.save_folder("a", "#000000"));
  try {
    auto connection = db->connection();
    ASSERT_TRUE(connection);
    throw std::runtime_error("interrupted while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(copy.connection().error(), "Database lock failed");
  EXPECT_EQ(copy.save_folder("b", "#111111").error(), "Database lock failed");
  EXPECT_EQ(copy.folder_colors().error(), "Database lock failed");
  EXPECT_EQ(db->pending_telemetry().error(), "Database lock failed");
  EXPECT_EQ(db->list().error(), "Database lock failed");
}

// An error returned as text, such as "Record not found", is a normal end, so the next call still
// gets the lock.
TEST(DatabaseLock, ErrorsReturnedAsTextsLeaveTheLockUsable) {
  test_support::TempDir dir;
  auto db = Database::open(dir / "mivra.db");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(db->request(42).error(), "Record not found");
  EXPECT_TRUE(db->save_folder("a", "#000000"));
}

}  // namespace
