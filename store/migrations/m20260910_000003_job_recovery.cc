// Rebuilds the jobs table so that waiting and cancelled jobs can be stored.
#include "store/migrations.h"

namespace migrations::m20260910_000003_job_recovery {

// Runs inside run's transaction, so a failure leaves the old jobs table in place.
void up(SQLite::Database& db) {
  // SELECT * copies the columns by position, so both column lists must stay in the same order.
  // Dropping jobs also drops jobs_created_at, which lets the plain CREATE INDEX reuse that name.
  db.exec(R"(
    CREATE TABLE jobs_recovery (
      id INTEGER PRIMARY KEY,
      request_id TEXT NOT NULL UNIQUE,
      request_json TEXT NOT NULL,
      status TEXT NOT NULL CHECK(status IN ('queued','processing','completed','failed','waiting','cancelled')),
      stage TEXT NOT NULL,
      progress INTEGER CHECK(progress BETWEEN 0 AND 100),
      artifacts_json TEXT NOT NULL DEFAULT '[]',
      error TEXT,
      created_at INTEGER NOT NULL
    );
    INSERT INTO jobs_recovery SELECT * FROM jobs;
    DROP TABLE jobs;
    ALTER TABLE jobs_recovery RENAME TO jobs;
    CREATE INDEX jobs_created_at ON jobs(created_at DESC);
  )");
}

}  // namespace migrations::m20260910_000003_job_recovery
