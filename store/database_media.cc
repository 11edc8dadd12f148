// Media cache: resolved media information, served while fresh.
#include <SQLiteCpp/Statement.h>

#include "store/database.h"
#include "store/database_text.h"

namespace database {

namespace media {

// Deletes every entry fetched at or before now minus the maximum age. This is exactly the boundary
// media() refuses, since it serves only entries fetched strictly after it.
Status purge(const Connection& connection, std::int64_t now) {
  try {
    SQLite::Statement purge(connection.sql(), "DELETE FROM media_cache WHERE fetched_at <= ?");
    purge.bind(1, static_cast<std::int64_t>(now - kMediaMaxAgeSeconds));
    purge.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace media

// Each save first purges expired entries, using the new entry's fetch time as now. A failed purge
// stops the save. On a key already cached, the upsert replaces the data and both times.
Status Database::save_media(std::string_view key, const json::Value& value, std::int64_t fetched_at,
                            std::int64_t links_expire_at) const {
  const std::string text = write_json(value);
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  if (Status purged = media::purge(*connection, fetched_at); !purged) return purged;
  try {
    SQLite::Statement save(
        connection->sql(),
        "INSERT INTO media_cache(cache_key,data_json,fetched_at,link_expires_at) VALUES(?,?,?,?) "
        "ON CONFLICT(cache_key) DO UPDATE SET data_json=excluded.data_json,"
        "fetched_at=excluded.fetched_at,link_expires_at=excluded.link_expires_at");
    save.bind(1, std::string(key));
    save.bind(2, text);
    save.bind(3, fetched_at);
    save.bind(4, links_expire_at);
    save.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// An entry is served only if it is younger than the maximum age and its links stay valid for at
// least the margin past now. A stale row is not deleted here; a later save's purge removes it once
// it is past the maximum age.
Result<std::optional<json::Value>> Database::media(std::string_view key, std::int64_t now) const {
  std::optional<entities::Cached> cached;
  {
    Result<Connection> connection = this->connection();
    if (!connection) return fail(connection.error());
    try {
      SQLite::Statement read(connection->sql(),
                             "SELECT data_json FROM media_cache "
                             "WHERE cache_key = ? AND fetched_at > ? AND link_expires_at > ?");
      read.bind(1, std::string(key));
      read.bind(2, static_cast<std::int64_t>(now - kMediaMaxAgeSeconds));
      read.bind(3, static_cast<std::int64_t>(now + kMediaLinkMarginSeconds));
      // The column is read by name, so it does not depend on its position in the select list.
      if (read.executeStep()) cached = entities::Cached{read.getColumn("data_json").getString()};
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  // A miss, including a stale entry, is a success with no value. Only unreadable stored JSON is an
  // error.
  if (!cached) return std::optional<json::Value>();
  Result<json::Value> value = read_json(cached->data_json);
  if (!value) return fail(value.error());
  return std::optional<json::Value>(std::move(*value));
}

// An unknown key changes nothing and still reports success.
Status Database::remove_media(std::string_view key) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    SQLite::Statement remove(connection->sql(), "DELETE FROM media_cache WHERE cache_key = ?");
    remove.bind(1, std::string(key));
    remove.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace database
