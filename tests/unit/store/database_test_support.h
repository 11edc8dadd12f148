#pragma once
// Shared pieces of the store tests: a settable clock, a second plain
// connection to inspect or prepare a file, and the SQL fixtures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/database.h"
#include "tests/support/temp_dir.h"

namespace store_test {

// A clock the test moves by hand, in milliseconds since the Unix epoch.
struct ManualClock {
  std::shared_ptr<std::int64_t> millis = std::make_shared<std::int64_t>(1'800'000'000'000);
  database::Clock clock() const {
    return [millis = millis] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(*millis));
    };
  }
  void set_seconds(std::int64_t seconds) { *millis = seconds * 1000; }
};

// The SQL scripts beside this file.
inline std::filesystem::path fixture(const std::string& name) {
  // __FILE__ may be relative to the build folder; ctest runs elsewhere.
  auto path = std::filesystem::path(MIVRA_SOURCE_DIR) / "tests/unit/store/fixtures" / name;
  if (!std::filesystem::is_regular_file(path))
    throw std::runtime_error("missing fixture " + path.string());
  return path;
}

// Runs SQL on the file through a connection of its own (the store closed).
inline void run_sql(const std::filesystem::path& file, const std::string& sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(sql);
}

inline void run_fixture(const std::filesystem::path& file, const std::string& name) {
  run_sql(file, test_support::read_file(fixture(name)));
}

using Rows = std::vector<std::vector<std::string>>;

// Every remaining row of a query, each value as text ("NULL" for null).
inline Rows collect(SQLite::Statement& query) {
  Rows out;
  while (query.executeStep()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.getColumnCount(); ++i) {
      SQLite::Column column = query.getColumn(i);
      row.push_back(column.isNull() ? "NULL" : column.getString());
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Rows of a query on the file through a connection of its own.
inline Rows rows(const std::filesystem::path& file, const std::string& sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  return collect(query);
}

// Runs `work` on the open store's own connection. Errors are rethrown only
// after the lock is released, so a failing helper does not break the store.
template <class Work>
auto with_connection(const database::Database& db, Work work) {
  std::string error;
  {
    auto connection = db.connection();
    if (!connection) throw std::runtime_error(connection.error());
    try {
      return work(connection->sql());
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  throw std::runtime_error(error);
}

// Rows of a query through the open store's own connection.
inline Rows rows(const database::Database& db, const std::string& sql) {
  return with_connection(db, [&](SQLite::Database& connection) {
    SQLite::Statement query(connection, sql);
    return collect(query);
  });
}

inline void exec(const database::Database& db, const std::string& sql) {
  with_connection(db, [&](SQLite::Database& connection) { connection.exec(sql); });
}

inline std::vector<std::string> versions(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (auto& row : rows(file, "SELECT version FROM mivra_migrations ORDER BY version"))
    out.push_back(row[0]);
  return out;
}

inline const std::vector<std::string> ALL_VERSIONS = {
    "20260901_000001_prepare_schema", "20260901_000002_import_legacy",
    "20260910_000003_job_recovery", "20261003_000004_media_cache"};

}  // namespace store_test
