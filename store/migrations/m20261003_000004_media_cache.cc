// Adds the media cache and the telemetry outbox.
#include "store/migrations.h"

namespace migrations::m20261003_000004_media_cache {

void up(SQLite::Database& db) {
  // Neither statement uses IF NOT EXISTS. If either table already existed, the step would throw
  // and its transaction would record nothing.
  db.exec(R"(
    CREATE TABLE media_cache (
      cache_key TEXT PRIMARY KEY NOT NULL,
      data_json TEXT NOT NULL,
      fetched_at INTEGER NOT NULL,
      link_expires_at INTEGER NOT NULL
    );
    CREATE TABLE telemetry_outbox (
      request_id TEXT PRIMARY KEY NOT NULL,
      payload_json TEXT NOT NULL,
      created_at INTEGER NOT NULL
    );
  )");
}

}  // namespace migrations::m20261003_000004_media_cache
