#pragma once
// The job store: one SQLite file, one connection, one lock.
//
// `Database` is a cheap handle; every copy shares the same connection and the
// same lock, and the connection closes with the last copy. Every operation
// takes the lock for its whole run, so store calls of all threads are
// serialised. An operation that ended abnormally while holding the lock breaks
// it for good: every later operation fails with "Database lock failed".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "store/base/json.h"
#include "store/base/result.h"
#include "store/entities.h"
#include "store/models.h"

namespace database {

// Reads the wall clock; tests inject a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view kLockFailed = "Database lock failed";
inline constexpr std::string_view kRecordNotFound = "Record not found";
inline constexpr std::string_view kNewerVersion =
    "This database was created by a newer Mivra version";
inline constexpr std::string_view kPathNotUtf8 = "Database path is not valid UTF-8";

// Media-cache entries older than this many seconds are stale.
inline constexpr std::int64_t kMediaMaxAgeSeconds = 259'200;
// Cached stream links must stay valid at least this much longer to be served.
inline constexpr std::int64_t kMediaLinkMarginSeconds = 120;
// A flush uploads at most this many outbox entries.
inline constexpr std::size_t kTelemetryBatch = 100;

struct Shared;
class JobChanges;

// The connection, locked for its holder until the object goes away.
class Connection {
 public:
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  SQLite::Database& sql() const;
  // The job rows written so far.
  const JobChanges& job_changes() const;
  // Whole seconds since the Unix epoch by the store's clock (0 before it).
  std::int64_t now_seconds() const;
  // Milliseconds since the Unix epoch by the store's clock (0 before it).
  std::int64_t now_millis() const;

 private:
  friend class Database;
  Connection(std::shared_ptr<Shared> shared, std::unique_lock<std::mutex> lock);

  std::shared_ptr<Shared> shared_;
  std::unique_lock<std::mutex> lock_;
  int unwinding_at_start_ = 0;
};

// One outbox entry as stored: the payload parsed, and its exact stored text,
// against which the acknowledgement compares.
struct PendingTelemetry {
  std::string request_id;
  json::Value payload;
  std::string payload_json;
};

// A job row as the list keeps it: the record and its place in the list order.
struct StoredJob {
  std::int64_t created_at = 0;
  models::JobRecord record;
};

// The job rows a reader needs to catch up from a version it holds.
struct JobRowsRead {
  std::uint64_t version = 0;
  // True: `rows` is every job, newest first. False: `written` holds the ids
  // written since the reader's version and `rows` those of them still stored.
  bool whole = false;
  std::vector<std::uint64_t> written;
  std::vector<StoredJob> rows;
};

class Database {
 public:
  // Creates the file's folder, then connects. Without a clock the system clock is used.
  static Result<Database> open(const std::filesystem::path& path, Clock clock = {});
  // Opens, sets up and migrates the file at a UTF-8 path.
  static Result<Database> connect(const std::string& path, Clock clock = {});

  // The connection, locked for the caller, or "Database lock failed".
  Result<Connection> connection() const;

  // ---- jobs ----------------------------------------------------------------
  // Admits a request once per request id: the stored job and whether this call created it.
  Result<std::pair<models::JobRecord, bool>> insert_once(const models::CaptureBatch& batch) const;
  // Stage and progress of a processing job; every failure is dropped.
  void update_progress(std::uint64_t id, models::JobStage stage,
                       std::optional<std::uint8_t> progress) const;
  // Outcome or state change; a cancelled row stays as it is.
  Status update(std::uint64_t id, models::JobStatus status, models::JobStage stage,
                std::optional<std::uint8_t> progress,
                const std::vector<models::Artifact>& artifacts,
                const std::optional<std::string>& error) const;
  // The job's stored request.
  Result<models::CaptureBatch> request(std::uint64_t id) const;
  // Every job, newest first (creation time, then larger id).
  Result<std::vector<models::JobRecord>> list() const;
  // Moves with every write to a job row (insert, update, delete, the reset of
  // unfinished jobs at start); readable at any time without waiting.
  std::uint64_t jobs_version() const;
  // The rows written since `version`, or every row when there is no version
  // or those writes are no longer all remembered; consistent with the
  // version it reports.
  Result<JobRowsRead> jobs_since(std::optional<std::uint64_t> version) const;
  Status remove(std::uint64_t id) const;
  // Drops every artifact with this path; a job left without artifacts is deleted.
  Status remove_artifact_path(std::uint64_t id, std::string_view path) const;
  // Gives every artifact with the old path the new one.
  Status replace_artifact_path(std::uint64_t id, std::string_view old_path,
                               std::string_view new_path) const;
  // Empties the jobs and folders tables in one transaction.
  Status clear_library() const;

  // ---- media cache ---------------------------------------------------------
  Status save_media(std::string_view key, const json::Value& value, std::int64_t fetched_at,
                    std::int64_t links_expire_at) const;
  // The fresh entry's value at `now`, or none.
  Result<std::optional<json::Value>> media(std::string_view key, std::int64_t now) const;
  Status remove_media(std::string_view key) const;

  // ---- folder colours ------------------------------------------------------
  Status save_folder(std::string_view name, std::string_view color) const;
  Status delete_folder(std::string_view name) const;
  Result<std::map<std::string, std::string>> folder_colors() const;

  // ---- telemetry outbox ----------------------------------------------------
  Status queue_telemetry(std::string_view request_id, const json::Value& payload) const;
  // At most 100 entries, oldest first; an entry whose payload does not read is
  // logged and skipped so it cannot hold back the others.
  Result<std::vector<PendingTelemetry>> pending_telemetry() const;
  // Deletes the entry only while its stored payload is still this one.
  Status ack_telemetry(std::string_view request_id, const json::Value& payload) const;
  Status ack_telemetry(const PendingTelemetry& entry) const;

 private:
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

namespace media {
// Deletes the cache entries fetched 259,200 seconds or more before `now`.
Status purge(const Connection& connection, std::int64_t now);
}  // namespace media

namespace jobs {
// The job's artifact list, on a connection the caller already holds.
Result<std::vector<models::Artifact>> artifacts_for(const Connection& connection, std::uint64_t id);
// A row as the job record the interface sees (empty per-cut progress).
Result<models::JobRecord> record(const entities::job::Job& row);
}  // namespace jobs

}  // namespace database
