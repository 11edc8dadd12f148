// Operations on the jobs table.
#include <algorithm>

#include <SQLiteCpp/Statement.h>

#include "store/database.h"
#include "store/database_changes.h"
#include "store/database_transaction.h"

namespace database {

namespace {

std::string_view status_label(models::JobStatus status) {
  return models::to_string(status);
}
std::string_view stage_label(models::JobStage stage) {
  return models::to_string(stage);
}

void bind_text(SQLite::Statement& statement, int index, std::string_view text) {
  statement.bind(index, std::string(text));
}

// An absent progress binds NULL, which entities::job::read turns back into an empty progress. A
// present one is widened to a 32-bit integer before binding.
void bind_progress(SQLite::Statement& statement, int index, std::optional<std::uint8_t> progress) {
  if (progress)
    statement.bind(index, static_cast<std::int32_t>(*progress));
  else
    statement.bind(index);
}

std::unexpected<Error> record_not_found() {
  return fail(std::string(kRecordNotFound), ErrorKind::NotFound);
}

// Model ids are unsigned and SQLite rowids are signed 64-bit, so every id crosses with this cast;
// jobs::record casts back the other way.
std::int64_t row_id(std::uint64_t id) {
  return static_cast<std::int64_t>(id);
}

std::string artifacts_text(const std::vector<models::Artifact>& artifacts) {
  return models::to_text(artifacts);
}

// Stores a job's artifact list, on a connection the caller holds.
void store_artifacts(const Connection& connection, std::uint64_t id,
                     const std::vector<models::Artifact>& artifacts) {
  // Does not check that the row exists: an id with no row changes nothing and raises nothing.
  // SQLite errors propagate to the caller as exceptions.
  SQLite::Statement write(connection.sql(), "UPDATE jobs SET artifacts_json = ? WHERE id = ?");
  write.bind(1, artifacts_text(artifacts));
  write.bind(2, row_id(id));
  write.exec();
}

const std::string& select_job_by_request() {
  static const std::string sql =
      "SELECT " + std::string(entities::job::kColumns) + " FROM jobs WHERE request_id = ? LIMIT 1";
  return sql;
}

const std::string& select_all_jobs() {
  // Rows come newest first. created_at is in milliseconds, and the id breaks ties between rows
  // created in the same millisecond, so the order is stable.
  static const std::string sql = "SELECT " + std::string(entities::job::kColumns) +
                                 " FROM jobs ORDER BY created_at DESC, id DESC";
  return sql;
}

const std::string& select_job_by_id() {
  static const std::string sql =
      "SELECT " + std::string(entities::job::kColumns) + " FROM jobs WHERE id = ? LIMIT 1";
  return sql;
}

// Fails when the stored request or artifact text no longer parses. The caller then gets an error
// rather than a partial record.
Result<StoredJob> stored_job(const SQLite::Statement& read) {
  const entities::job::Job row = entities::job::read(read);
  Result<models::JobRecord> record = jobs::record(row);
  if (!record) return fail(record.error());
  return StoredJob{row.created_at, std::move(*record)};
}

// Every row, newest first; throws what SQLite throws.
Result<std::vector<StoredJob>> all_rows(const Connection& connection) {
  std::vector<StoredJob> rows;
  SQLite::Statement read(connection.sql(), select_all_jobs());
  // One unreadable row fails the whole read; it is not skipped.
  while (read.executeStep()) {
    Result<StoredJob> row = stored_job(read);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The rows of these ids that still exist; throws what SQLite throws.
Result<std::vector<StoredJob>> rows_by_id(const Connection& connection,
                                          const std::vector<std::uint64_t>& ids) {
  std::vector<StoredJob> rows;
  SQLite::Statement read(connection.sql(), select_job_by_id());
  for (const std::uint64_t id : ids) {
    // The single prepared statement is reset before each id so it can be rebound and stepped
    // again.
    read.reset();
    read.bind(1, row_id(id));
    // An id whose row has been deleted yields no entry. A reader sees the deletion only as an id
    // in the written list with no matching row.
    if (!read.executeStep()) continue;
    Result<StoredJob> row = stored_job(read);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Each id once, in ascending order.
std::vector<std::uint64_t> distinct_ids(const std::vector<std::int64_t>& written) {
  std::vector<std::uint64_t> ids;
  for (const std::int64_t id : written) ids.push_back(static_cast<std::uint64_t>(id));
  // Sorting then erasing the unique tail removes repeats. For example, written rows 7, 3, 7, 5
  // give ids 3, 5, 7.
  std::ranges::sort(ids);
  const auto [first, last] = std::ranges::unique(ids);
  ids.erase(first, last);
  return ids;
}

}  // namespace

namespace jobs {

// Fails only when the request or artifact text does not parse. Status and stage text go through
// the models' text readers with no failure path here. A stored progress is narrowed back to 8
// bits.
Result<models::JobRecord> record(const entities::job::Job& row) {
  Result<models::CaptureBatch> batch = models::capture_batch_from_text(row.request_json);
  if (!batch) return fail(batch.error());
  models::JobRecord record;
  record.id = static_cast<std::uint64_t>(row.id);
  record.batch = std::move(*batch);
  record.status = models::job_status_from_text(row.status);
  record.stage = models::job_stage_from_text(row.stage);
  Result<std::vector<models::Artifact>> artifacts = models::artifacts_from_text(row.artifacts_json);
  if (!artifacts) return fail(artifacts.error());
  if (row.progress) record.progress = static_cast<std::uint8_t>(*row.progress);
  record.artifacts = std::move(*artifacts);
  record.error = row.error;
  return record;
}

// Reads only the artifact column. A missing row is a not-found error, and parsing happens after
// the statement has finished.
Result<std::vector<models::Artifact>> artifacts_for(const Connection& connection,
                                                    std::uint64_t id) {
  std::string text;
  try {
    SQLite::Statement read(connection.sql(),
                           "SELECT artifacts_json FROM jobs WHERE id = ? LIMIT 1");
    read.bind(1, row_id(id));
    if (!read.executeStep()) return record_not_found();
    text = read.getColumn(0).getString();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return models::artifacts_from_text(text);
}

}  // namespace jobs

// Idempotent per request id. On a duplicate request_id the insert does nothing, and the row is
// read back either way. The caller gets the stored job plus whether this call created it; a second
// call with the same batch returns the first job and false.
Result<std::pair<models::JobRecord, bool>> Database::insert_once(
    const models::CaptureBatch& batch) const {
  const std::string request_json = models::to_text(batch);
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  entities::job::NewJob row{batch.request_id,
                            request_json,
                            std::string(status_label(models::JobStatus::Queued)),
                            std::string(stage_label(models::JobStage::Queued)),
                            "[]",
                            connection->now_millis()};
  bool created = false;
  entities::job::Job stored;
  try {
    SQLite::Statement insert(connection->sql(),
                             "INSERT INTO jobs (request_id, request_json, status, stage, "
                             "artifacts_json, created_at) VALUES (?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (request_id) DO NOTHING");
    insert.bind(1, row.request_id);
    insert.bind(2, row.request_json);
    insert.bind(3, row.status);
    insert.bind(4, row.stage);
    insert.bind(5, row.artifacts_json);
    insert.bind(6, row.created_at);
    // exec returns the number of rows changed: 1 for a new job, 0 when the request id was already
    // stored.
    created = insert.exec() == 1;

    SQLite::Statement read(connection->sql(), select_job_by_request());
    read.bind(1, row.request_id);
    if (!read.executeStep()) return record_not_found();
    stored = entities::job::read(read);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  Result<models::JobRecord> record = jobs::record(stored);
  if (!record) return fail(record.error());
  return std::pair(std::move(*record), created);
}

// Only a job whose status is Processing is touched, so a late report cannot overwrite a finished
// or cancelled outcome. A missing connection or any SQLite failure is dropped without a result.
void Database::update_progress(std::uint64_t id, models::JobStage stage,
                               std::optional<std::uint8_t> progress) const {
  Result<Connection> connection = this->connection();
  if (!connection) return;
  try {
    SQLite::Statement update(connection->sql(),
                             "UPDATE jobs SET stage = ?, progress = ? WHERE id = ? AND status = ?");
    bind_text(update, 1, stage_label(stage));
    bind_progress(update, 2, progress);
    update.bind(3, row_id(id));
    bind_text(update, 4, status_label(models::JobStatus::Processing));
    update.exec();
  } catch (const std::exception&) {
    // Progress is advisory; the next report or the outcome overwrites it.
  }
}

Status Database::update(std::uint64_t id, models::JobStatus status, models::JobStage stage,
                        std::optional<std::uint8_t> progress,
                        const std::vector<models::Artifact>& artifacts,
                        const std::optional<std::string>& error) const {
  const std::string artifacts_json = artifacts_text(artifacts);
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    // A cancelled job is final: the worker finishing it late must not revive it.
    SQLite::Statement update(connection->sql(),
                             "UPDATE jobs SET status = ?, stage = ?, progress = ?, "
                             "artifacts_json = ?, error = ? WHERE id = ? AND status != ?");
    bind_text(update, 1, status_label(status));
    bind_text(update, 2, stage_label(stage));
    bind_progress(update, 3, progress);
    update.bind(4, artifacts_json);
    // An absent error binds NULL, which clears any message stored earlier on the row.
    if (error)
      update.bind(5, *error);
    else
      update.bind(5);
    update.bind(6, row_id(id));
    bind_text(update, 7, status_label(models::JobStatus::Cancelled));
    // A cancelled or missing row is left unchanged and still reports success.
    update.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The connection goes out of scope at the end of the inner block, before the request text is
// parsed.
Result<models::CaptureBatch> Database::request(std::uint64_t id) const {
  std::string request_json;
  {
    Result<Connection> connection = this->connection();
    if (!connection) return fail(connection.error());
    try {
      SQLite::Statement read(connection->sql(),
                             "SELECT request_json FROM jobs WHERE id = ? LIMIT 1");
      read.bind(1, row_id(id));
      if (!read.executeStep()) return record_not_found();
      request_json = read.getColumn(0).getString();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  return models::capture_batch_from_text(request_json);
}

// Keeps the newest-first order of all_rows and drops each row's creation time.
Result<std::vector<models::JobRecord>> Database::list() const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  Result<std::vector<StoredJob>> rows;
  try {
    rows = all_rows(*connection);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!rows) return fail(rows.error());
  std::vector<models::JobRecord> records;
  records.reserve(rows->size());
  for (StoredJob& row : *rows) records.push_back(std::move(row.record));
  return records;
}

// The version is captured before any row is read. A caller passes it back on its next call to
// learn what changed after this read.
Result<JobRowsRead> Database::jobs_since(std::optional<std::uint64_t> version) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  const JobChanges& changes = connection->job_changes();
  JobRowsRead read;
  read.version = changes.version();
  std::optional<std::vector<std::int64_t>> written;
  // With no version, or when the remembered writes no longer reach back to it, written stays empty
  // and the whole table is reread. For example, a caller at version 10 whose later writes touched
  // rows 4, 4 and 9 rereads only rows 4 and 9.
  if (version) written = changes.since(*version);
  read.whole = !written;
  Result<std::vector<StoredJob>> rows;
  try {
    if (read.whole) {
      rows = all_rows(*connection);
    } else {
      read.written = distinct_ids(*written);
      rows = rows_by_id(*connection, read.written);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!rows) return fail(rows.error());
  read.rows = std::move(*rows);
  return read;
}

Status Database::remove(std::uint64_t id) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    SQLite::Statement remove(connection->sql(), "DELETE FROM jobs WHERE id = ?");
    remove.bind(1, row_id(id));
    remove.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Removes every artifact with this path. If nothing is left, including when the list was already
// empty, the whole job row is deleted. The read and the write are separate statements, not one
// transaction.
Status Database::remove_artifact_path(std::uint64_t id, std::string_view path) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  Result<std::vector<models::Artifact>> artifacts = jobs::artifacts_for(*connection, id);
  if (!artifacts) return fail(artifacts.error());
  std::vector<models::Artifact> kept;
  for (auto& artifact : *artifacts)
    if (artifact.path != path) kept.push_back(std::move(artifact));
  try {
    // For example, removing a from artifacts a, b stores b, while removing b from b alone deletes
    // the job.
    if (kept.empty()) {
      SQLite::Statement remove(connection->sql(), "DELETE FROM jobs WHERE id = ?");
      remove.bind(1, row_id(id));
      remove.exec();
    } else {
      store_artifacts(*connection, id, kept);
    }
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Renames every artifact whose path matches. The list is stored back even when none matched.
Status Database::replace_artifact_path(std::uint64_t id, std::string_view old_path,
                                       std::string_view new_path) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  Result<std::vector<models::Artifact>> artifacts = jobs::artifacts_for(*connection, id);
  if (!artifacts) return fail(artifacts.error());
  for (auto& artifact : *artifacts)
    if (artifact.path == old_path) artifact.path = new_path;
  try {
    store_artifacts(*connection, id, *artifacts);
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Both tables are emptied in one transaction, so a failure in either delete leaves both as they
// were. The jobs delete also reaches the job-change hook, which counts whole-table deletes.
Status Database::clear_library() const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  SQLite::Database& db = connection->sql();
  return in_transaction(db, [&] {
    db.exec("DELETE FROM jobs");
    db.exec("DELETE FROM folders");
  });
}

}  // namespace database
