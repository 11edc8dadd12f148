/*
 * Copies a statement's current row into a Job by column position, assuming the nine job columns in
 * table order. NULL progress and error stay empty, and the other columns are read without NULL
 * checks.
 */
#include "store/entities.h"

namespace entities::job {

Job read(const SQLite::Statement& row) {
  Job job;
  job.id = row.getColumn(0).getInt64();
  job.request_id = row.getColumn(1).getString();
  job.request_json = row.getColumn(2).getString();
  job.status = row.getColumn(3).getString();
  job.stage = row.getColumn(4).getString();
  if (!row.getColumn(5).isNull()) job.progress = row.getColumn(5).getInt();
  job.artifacts_json = row.getColumn(6).getString();
  if (!row.getColumn(7).isNull()) job.error = row.getColumn(7).getString();
  job.created_at = row.getColumn(8).getInt64();
  return job;
}

}  // namespace entities::job
