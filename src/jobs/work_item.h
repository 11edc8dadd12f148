#pragma once
// The unit of work the worker runs, which is also the content of a job's
// pending request file, and where the job queue keeps its files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/base/result.h"
#include "store/models.h"

namespace jobs {

// The existing clip that a replacement job's new clip takes the place of.
struct Replacement {
  std::uint64_t job_id = 0;
  std::string path;
  bool operator==(const Replacement&) const = default;
};

struct WorkItem {
  std::uint64_t id = 0;
  models::CaptureBatch batch;
  std::optional<Replacement> replacement;
  std::filesystem::path output_dir;  // the output folder current at admission
  bool operator==(const WorkItem&) const = default;
};

// mivra.db in the application's data folder.
std::filesystem::path default_database_path();
// Folder "Clips" beside mivra.db.
std::filesystem::path default_output_dir();
// "pending-{id}.json" beside mivra.db.
std::filesystem::path pending_path(std::uint64_t job_id);
// The same names beside a given database file (tests place it anywhere).
std::filesystem::path output_dir_beside(const std::filesystem::path& database_path);
std::filesystem::path pending_path_beside(const std::filesystem::path& database_path,
                                          std::uint64_t job_id);

// Compact JSON: id, batch, replacement (or null), output_dir. Fails only when
// the folder path is not UTF-8.
Result<std::string> write_work_item(const WorkItem& item);
// One JSON object and nothing after it but white space; a repeated key refuses.
Result<WorkItem> read_work_item(std::string_view bytes);
// The file's item, or none when it is missing, unreadable or refused.
std::optional<WorkItem> load_pending(const std::filesystem::path& path);

// The staging folder and completion marker of a request inside an output folder.
std::filesystem::path staging_dir(const std::filesystem::path& output_dir,
                                  std::string_view request_id);
std::filesystem::path completion_marker(const std::filesystem::path& output_dir,
                                        std::string_view request_id);

// Only ASCII letters, digits, "_" and "-" (the empty text passes): such an id
// can never lead a staging path out of its folder.
bool safe_request_id(std::string_view request_id);

// Deletes one file, ignoring every error (it may well not exist).
void remove_file_quietly(const std::filesystem::path& path);

// The folder path as display text (invalid UTF-8 shown as U+FFFD).
std::string display_path(const std::filesystem::path& path);

}  // namespace jobs
