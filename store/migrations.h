#pragma once
// Schema migrations of the job store, applied in list order, each in its own
// transaction together with the row that records it.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "store/base/result.h"

namespace migrations {

// A step applies its change or throws the access layer's error; it never
// records its own version.
using Step = void (*)(SQLite::Database& db);

struct Migration {
  std::string_view version;
  Step up;
};

// The fixed list, in order of application.
const std::vector<Migration>& all();

// The display text of an access-layer error (SQLite's message for an engine error).
std::string error(const std::exception& e);

// Creates the versions table and switches to write-ahead logging.
Status set_up(SQLite::Database& db);
// The applied versions.
Result<std::set<std::string>> applied(SQLite::Database& db);
// True when every applied version is one this build knows.
bool all_known(const std::set<std::string>& versions);
// Applies every migration not in `done`, stopping at the first failure.
Status run(SQLite::Database& db, const std::set<std::string>& done);

// True when `table` exists and has a column named `column`.
bool column_exists(SQLite::Database& db, std::string_view table, std::string_view column);

namespace m20260901_000001_prepare_schema {
void up(SQLite::Database& db);
}
namespace m20260901_000002_import_legacy {
void up(SQLite::Database& db);
}
namespace m20260910_000003_job_recovery {
void up(SQLite::Database& db);
}
namespace m20261003_000004_media_cache {
void up(SQLite::Database& db);
}

}  // namespace migrations
