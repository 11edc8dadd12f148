#pragma once
// Row records of the store's tables, and how each is read from a statement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace entities {

namespace job {

inline constexpr std::string_view kTable = "jobs";
// The nine columns in table order.
inline constexpr std::string_view kColumns =
    "id, request_id, request_json, status, stage, progress, artifacts_json, error, created_at";

// One `jobs` row.
struct Job {
  std::int64_t id = 0;
  std::string request_id;
  std::string request_json;
  std::string status;
  std::string stage;
  std::optional<std::int32_t> progress;
  std::string artifacts_json;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
};

// The columns an insertion supplies.
struct NewJob {
  std::string request_id;
  std::string request_json;
  std::string status;
  std::string stage;
  std::string artifacts_json;
  std::int64_t created_at = 0;
};

// Reads the current row of a statement that selected kColumns in order.
Job read(const SQLite::Statement& row);

}  // namespace job

namespace folder {

inline constexpr std::string_view kTable = "folders";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kColor = "color";

struct Folder {
  std::string name;
  std::string color;
};

}  // namespace folder

// One `mivra_migrations` row.
struct Version {
  std::string version;
};

// The one-column answer of the column probe.
struct Present {
  bool present = false;
};

// A media-cache read.
struct Cached {
  std::string data_json;
};

// An outbox read.
struct Pending {
  std::string request_id;
  std::string payload_json;
};

}  // namespace entities
