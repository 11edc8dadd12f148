// Telemetry outbox: usage records waiting for upload.
#include <SQLiteCpp/Statement.h>

#include "store/database.h"
#include "store/database_text.h"
#include "store/entities.h"
#include "store/logger.h"

namespace database {

Status Database::queue_telemetry(std::string_view request_id, const json::Value& payload) const {
  const std::string text = write_json(payload);
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    // A record queued again keeps its first creation time, and so its place in the queue.
    SQLite::Statement queue(connection->sql(),
                            "INSERT INTO telemetry_outbox(request_id,payload_json,created_at) "
                            "VALUES(?,?,?) ON CONFLICT(request_id) DO UPDATE SET "
                            "payload_json=excluded.payload_json");
    queue.bind(1, std::string(request_id));
    queue.bind(2, text);
    queue.bind(3, connection->now_seconds());
    queue.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::vector<PendingTelemetry>> Database::pending_telemetry() const {
  std::vector<PendingTelemetry> pending;
  std::vector<std::string> skipped;
  {
    Result<Connection> connection = this->connection();
    if (!connection) return fail(connection.error());
    try {
      // Ties in creation time keep insertion order. Rows are stepped until a
      // full batch of readable ones is found, so unreadable rows cannot fill it.
      SQLite::Statement read(connection->sql(),
                             "SELECT request_id,payload_json FROM telemetry_outbox "
                             "ORDER BY created_at ASC, rowid ASC");
      while (pending.size() < kTelemetryBatch && read.executeStep()) {
        entities::Pending row{read.getColumn("request_id").getString(),
                              read.getColumn("payload_json").getString()};
        Result<json::Value> payload = read_json(row.payload_json);
        if (!payload) {
          skipped.push_back("Telemetry outbox: skipped unreadable record " + row.request_id + ": " +
                            payload.error());
          continue;
        }
        pending.push_back(
            {std::move(row.request_id), std::move(*payload), std::move(row.payload_json)});
      }
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  // Logged once the store lock is released: no other lock is taken under it.
  for (const auto& line : skipped) logger::write(line);
  return pending;
}

namespace {

Status delete_outbox_entry(const Database& db, std::string_view request_id,
                           const std::string& payload_json) {
  Result<Connection> connection = db.connection();
  if (!connection) return fail(connection.error());
  try {
    // Only the payload that was uploaded goes; a newer one queued meanwhile stays.
    SQLite::Statement remove(
        connection->sql(),
        "DELETE FROM telemetry_outbox WHERE request_id = ? AND payload_json = ?");
    remove.bind(1, std::string(request_id));
    remove.bind(2, payload_json);
    remove.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Status Database::ack_telemetry(std::string_view request_id, const json::Value& payload) const {
  return delete_outbox_entry(*this, request_id, write_json(payload));
}

Status Database::ack_telemetry(const PendingTelemetry& entry) const {
  return delete_outbox_entry(*this, entry.request_id, entry.payload_json);
}

}  // namespace database
