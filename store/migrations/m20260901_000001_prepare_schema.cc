// Sets an old-layout job table aside and creates the current tables.
#include "store/migrations.h"

namespace migrations::m20260901_000001_prepare_schema {

void up(SQLite::Database& db) {
  // The one-cut-per-row table of the first releases is recognised by source_url.
  if (column_exists(db, "jobs", "source_url")) db.exec("ALTER TABLE jobs RENAME TO jobs_legacy;");
  db.exec(R"(
    CREATE TABLE IF NOT EXISTS jobs (
      id INTEGER PRIMARY KEY,
      request_id TEXT NOT NULL UNIQUE,
      request_json TEXT NOT NULL,
      status TEXT NOT NULL CHECK(status IN ('queued','processing','completed','failed')),
      stage TEXT NOT NULL,
      progress INTEGER CHECK(progress BETWEEN 0 AND 100),
      artifacts_json TEXT NOT NULL DEFAULT '[]',
      error TEXT,
      created_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS jobs_created_at ON jobs(created_at DESC);
    CREATE TABLE IF NOT EXISTS folders (name TEXT PRIMARY KEY, color TEXT NOT NULL);
  )");
}

}  // namespace migrations::m20260901_000001_prepare_schema
