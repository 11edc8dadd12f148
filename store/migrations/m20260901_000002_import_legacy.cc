// Turns legacy rows into current rows and lifts the older request shape.
#include "store/migrations.h"

namespace migrations::m20260901_000002_import_legacy {

void up(SQLite::Database& db) {
  if (column_exists(db, "jobs_legacy", "source_url")) {
    db.exec(R"(
      INSERT INTO jobs (id, request_id, request_json, status, stage, progress, artifacts_json, error, created_at)
      SELECT id, 'legacy-' || id,
      json_object('requestId','legacy-' || id,'source',json_object('kind','youtube','url',source_url,'title',source_title),'outputMode','separate',
      'preset',json_object('qualityHeight',NULL,'removeSilence',json('false'),'audioClean',json('false')),
      'ranges',json_array(json_object('id','range-1','startMs',start_ms,'endMs',end_ms,'mediaKind',media_kind))),
      status, CASE status WHEN 'completed' THEN 'completed' WHEN 'failed' THEN 'failed' ELSE 'queued' END, progress,
      CASE WHEN output_path IS NULL THEN '[]' ELSE json_array(json_object('kind',media_kind,'path',output_path,'rangeId','range-1')) END,
      error, created_at FROM jobs_legacy;
      DROP TABLE jobs_legacy;
    )");
  }
  // Only well-formed requests are looked into: the JSON functions raise an
  // error on malformed text, which would fail this migration at every start.
  db.exec(R"(
    UPDATE jobs SET request_json=json_set(
    json_remove(request_json,'$.sourceUrl','$.sourceTitle'),
    '$.source',json_object('kind','youtube','url',json_extract(request_json,'$.sourceUrl'),'title',json_extract(request_json,'$.sourceTitle'))
    ) WHERE CASE WHEN json_valid(request_json)
      THEN json_type(request_json,'$.source') IS NULL AND json_type(request_json,'$.sourceUrl') IS NOT NULL
      ELSE 0 END;
  )");
}

}  // namespace migrations::m20260901_000002_import_legacy
