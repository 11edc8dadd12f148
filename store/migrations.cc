/*
 * Tracks and applies the job store's schema migrations. set_up prepares the version table and the
 * journal mode, applied reads back the recorded versions, all_known checks them against the fixed
 * list, and run applies the missing ones in list order. Each step runs with its version insert
 * inside database::in_transaction, and run stops at the first failure. Access-layer exceptions
 * become Status or Result failures through error(), except in column_exists, which catches
 * nothing.
 */
#include "store/migrations.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "store/database_transaction.h"
#include "store/entities.h"

namespace migrations {

const std::vector<Migration>& all() {
  // Built once, on the first call. The version strings are the keys stored in mivra_migrations.
  // Renaming an entry would make all_known false for a database that recorded the old name, and
  // run would apply the step again under the new one.
  static const std::vector<Migration> list = {
      {"20260901_000001_prepare_schema", &m20260901_000001_prepare_schema::up},
      {"20260901_000002_import_legacy", &m20260901_000002_import_legacy::up},
      {"20260910_000003_job_recovery", &m20260910_000003_job_recovery::up},
      {"20261003_000004_media_cache", &m20261003_000004_media_cache::up},
  };
  return list;
}

std::string error(const std::exception& e) {
  return e.what();
}

Status set_up(SQLite::Database& db) {
  try {
    // Both statements run in one exec. IF NOT EXISTS makes a second call on an already prepared
    // database do nothing.
    db.exec(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS mivra_migrations(version TEXT PRIMARY KEY NOT NULL);");
    return {};
  } catch (const std::exception& e) {
    return fail(error(e));
  }
}

Result<std::set<std::string>> applied(SQLite::Database& db) {
  try {
    std::set<std::string> versions;
    SQLite::Statement query(db, "SELECT version FROM mivra_migrations");
    while (query.executeStep()) {
      // A row with a NULL version cannot occur, because the column is declared NOT NULL.
      entities::Version row{query.getColumn("version").getString()};
      versions.insert(std::move(row.version));
    }
    return versions;
  } catch (const std::exception& e) {
    return fail(error(e));
  }
}

// An empty set gives true. A single version missing from all(), for example one written by a newer
// build, gives false.
bool all_known(const std::set<std::string>& versions) {
  for (const auto& version : versions) {
    bool known = false;
    for (const auto& m : all()) known = known || m.version == version;
    if (!known) return false;
  }
  return true;
}

namespace {

// Applies one migration and its version row together, or neither.
Status apply(SQLite::Database& db, const Migration& migration) {
  return database::in_transaction(db, [&] {
    migration.up(db);
    // The insert comes after up, so a step that throws never gets recorded. The version PRIMARY
    // KEY makes a second insert of the same version fail its transaction.
    SQLite::Statement record(db, "INSERT INTO mivra_migrations(version) VALUES (?)");
    record.bind(1, std::string(migration.version));
    record.exec();
  });
}

}  // namespace

Status run(SQLite::Database& db, const std::set<std::string>& done) {
  for (const auto& migration : all()) {
    // The set uses the default comparator, which is not transparent, so the view is turned into a
    // std::string for the lookup.
    if (done.contains(std::string(migration.version))) continue;
    // Migrations committed before the failing one stay applied. The next run skips them because
    // they appear in done.
    if (Status applied_one = apply(db, migration); !applied_one) return applied_one;
  }
  return {};
}

bool column_exists(SQLite::Database& db, std::string_view table, std::string_view column) {
  SQLite::Statement probe(
      db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?) WHERE name=?) AS present");
  probe.bind(1, std::string(table));
  probe.bind(2, std::string(column));
  if (!probe.executeStep()) return false;
  entities::Present answer{probe.getColumn("present").getInt() != 0};
  return answer.present;
}

}  // namespace migrations
