/*
 * Opens the SQLite file, prepares it for use and hands out locked access to it. Every Database
 * copy points to one Shared object holding the connection, its mutex, the clock and the job change
 * log. connection() locks that mutex and moves the lock into a Connection, which keeps it until
 * destroyed. If a Connection dies during unwinding, the store is marked broken and refuses every
 * later connection. connect() runs migrations, purges stale media and resets unfinished jobs
 * before it returns the handle.
 */
#include "store/database.h"

#include <atomic>
#include <exception>
#include <system_error>

#include <SQLiteCpp/Statement.h>

#include "store/base/utf8.h"
#include "store/database_changes.h"
#include "store/migrations.h"

namespace database {

struct Shared {
  Shared(SQLite::Database connection, Clock clock)
      : sql(std::move(connection)), clock(std::move(clock)) {}
  std::mutex lock;
  // Set when an operation ended abnormally while holding the lock.
  std::atomic<bool> broken{false};
  SQLite::Database sql;
  Clock clock;
  JobChanges job_changes;
};

namespace {

// An empty clock falls back to the system clock; a time before the epoch is clamped to zero.
std::chrono::system_clock::duration since_epoch(const Clock& clock) {
  auto elapsed = (clock ? clock() : std::chrono::system_clock::now()).time_since_epoch();
  return elapsed.count() < 0 ? std::chrono::system_clock::duration::zero() : elapsed;
}

}  // namespace

// Records the exceptions already in flight, so the destructor flags only an exception thrown while
// this Connection held the lock.
Connection::Connection(std::shared_ptr<Shared> shared, std::unique_lock<std::mutex> lock)
    : shared_(std::move(shared)),
      lock_(std::move(lock)),
      unwinding_at_start_(std::uncaught_exceptions()) {}

Connection::~Connection() {
  // Leaving through an exception means the holder did not finish its work.
  if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_start_) shared_->broken = true;
}

SQLite::Database& Connection::sql() const {
  return shared_->sql;
}

const JobChanges& Connection::job_changes() const {
  return shared_->job_changes;
}

std::int64_t Connection::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch(shared_->clock)).count();
}

std::int64_t Connection::now_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch(shared_->clock)).count();
}

Result<Connection> Database::connection() const {
  std::unique_lock<std::mutex> lock(shared_->lock);
  // The mutex is taken before the check, and the local lock releases it when the failure is
  // returned.
  if (shared_->broken) return fail(std::string(kLockFailed));
  return Connection(shared_, std::move(lock));
}

std::uint64_t Database::jobs_version() const {
  return shared_->job_changes.version();
}

Result<Database> Database::open(const std::filesystem::path& path, Clock clock) {
  // A bare file name has no parent, so no folder is created.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  const std::string& text = path.native();
  if (!text::is_valid_utf8(text)) return fail(std::string(kPathNotUtf8));
  return connect(text, std::move(clock));
}

namespace {

// Jobs that were running or waiting when the process stopped start over.
Status reset_interrupted_jobs(SQLite::Database& db) {
  try {
    // bind with no value binds NULL, clearing progress and error; status and stage both go back to
    // queued.
    SQLite::Statement reset(db,
                            "UPDATE jobs SET status = ?, stage = ?, progress = ?, error = ? "
                            "WHERE status IN (?, ?, ?)");
    reset.bind(1, "queued");
    reset.bind(2, "queued");
    reset.bind(3);
    reset.bind(4);
    reset.bind(5, "queued");
    reset.bind(6, "processing");
    reset.bind(7, "waiting");
    reset.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(migrations::error(e));
  }
}

}  // namespace

Result<Database> Database::connect(const std::string& path, Clock clock) {
  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>(
        SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE), std::move(clock));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  SQLite::Database& db = shared->sql;
  // The hook is installed before migrations and the reset, so their job writes also move the jobs
  // version.
  watch_job_writes(db.getHandle(), shared->job_changes);
  if (Status ready = migrations::set_up(db); !ready) return fail(ready.error());
  Result<std::set<std::string>> versions = migrations::applied(db);
  if (!versions) return fail(versions.error());
  // A file holding a migration this build does not know is refused rather than written to.
  if (!migrations::all_known(*versions)) return fail(std::string(kNewerVersion));
  if (Status migrated = migrations::run(db, *versions); !migrated) return fail(migrated.error());

  // The handle is built first because purge needs a Connection; the block ends it and releases the
  // lock before the reset uses db directly.
  Database handle(shared);
  {
    Result<Connection> connection = handle.connection();
    if (!connection) return fail(connection.error());
    if (Status purged = media::purge(*connection, connection->now_seconds()); !purged)
      return fail(purged.error());
  }
  if (Status reset = reset_interrupted_jobs(db); !reset) return fail(reset.error());
  return handle;
}

}  // namespace database
