#include "store/database_changes.h"

#include <string_view>

// Debian's SQLite is built with the pre-update hook; its declaration is
// behind this switch.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include "store/entities.h"

namespace database {

void JobChanges::note(std::int64_t row_id) {
  const std::uint64_t version = version_.load(std::memory_order_relaxed) + 1;
  recent_.emplace_back(version, row_id);
  if (recent_.size() > kKept) recent_.pop_front();
  version_.store(version, std::memory_order_release);
}

std::optional<std::vector<std::int64_t>> JobChanges::since(std::uint64_t version) const {
  std::vector<std::int64_t> rows;
  if (version >= this->version()) return rows;
  if (recent_.empty() || recent_.front().first > version + 1) return std::nullopt;
  for (const auto& [written, row] : recent_) {
    if (written > version) rows.push_back(row);
  }
  return rows;
}

namespace {

// Called before each row write. Unlike the update hook it also sees the rows
// of a whole-table delete, which SQLite otherwise empties in one step.
void on_row_write(void* changes, sqlite3*, int operation, const char*, const char* table,
                  sqlite3_int64 old_row, sqlite3_int64 new_row) {
  if (table == nullptr || std::string_view(table) != entities::job::kTable) return;
  auto& noted = *static_cast<JobChanges*>(changes);
  // The old id is the row's before an update or delete; an insert has only the new one.
  if (operation == SQLITE_INSERT) {
    noted.note(new_row);
    return;
  }
  noted.note(old_row);
  if (operation == SQLITE_UPDATE && new_row != old_row) noted.note(new_row);
}

}  // namespace

void watch_job_writes(sqlite3* connection, JobChanges& changes) {
  sqlite3_preupdate_hook(connection, &on_row_write, &changes);
}

}  // namespace database
