/*
 * Converts a work item to and from the JSON of a pending request file and builds the paths of the
 * queue's files. Writing refuses an output folder that is not valid UTF-8; reading parses first
 * and then walks the object's listed keys into optional fields, requiring all but the replacement.
 * `load_pending` folds every failure into "none", so callers cannot tell a missing file from a
 * refused one. The staging and marker paths join a request id onto the output folder, which is why
 * `safe_request_id` restricts ids to a small ASCII set.
 */
#include "jobs/work_item.h"

#include "store/base/files.h"
#include "store/base/json.h"
#include "store/base/paths.h"
#include "store/base/utf8.h"

namespace jobs {
namespace {

json::Read<Replacement> read_replacement(const json::Node& node) {
  // Reuses the model's job-file reader, with `job_id` as the id key.
  auto file = models::read_job_file(node, "struct Replacement", "job_id");
  if (!file) return std::unexpected(std::move(file.error()));
  return Replacement{file->job_id, std::move(file->path)};
}

json::Read<WorkItem> read_item(const json::Node& node) {
  std::optional<std::uint64_t> id;
  std::optional<models::CaptureBatch> batch;
  std::optional<Replacement> replacement;
  std::optional<std::string> output_dir;
  const json::ObjectReader reader(node, "struct WorkItem",
                                  {"id", "batch", "replacement", "output_dir"});
  auto read = reader.each([&](std::string_view key, const json::Node& value) -> json::Read<void> {
    if (key == "id") return json::assign(id, json::read_u64(value));
    if (key == "batch") return json::assign(batch, models::read_capture_batch(value));
    if (key == "replacement") {
      // An explicit null leaves the replacement empty, the same as an absent key.
      if (value.is_null()) return {};
      return json::assign(replacement, read_replacement(value));
    }
    // Reached for `output_dir`, the one listed key left.
    return json::assign(output_dir, json::read_string(value));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // The replacement is optional; id, batch and output folder are required, and each missing one is
  // reported by name.
  if (!id) return std::unexpected(reader.missing("id"));
  if (!batch) return std::unexpected(reader.missing("batch"));
  if (!output_dir) return std::unexpected(reader.missing("output_dir"));
  return WorkItem{*id, std::move(*batch), std::move(replacement),
                  std::filesystem::path(*output_dir)};
}

}  // namespace

std::filesystem::path default_database_path() {
  return paths::data_dir() / "mivra.db";
}

std::filesystem::path output_dir_beside(const std::filesystem::path& database_path) {
  return database_path.parent_path() / "Clips";
}

std::filesystem::path pending_path_beside(const std::filesystem::path& database_path,
                                          std::uint64_t job_id) {
  // Example: job 42 gives `pending-42.json` in the database file's folder.
  return database_path.parent_path() / ("pending-" + std::to_string(job_id) + ".json");
}

std::filesystem::path default_output_dir() {
  return output_dir_beside(default_database_path());
}

std::filesystem::path pending_path(std::uint64_t job_id) {
  return pending_path_beside(default_database_path(), job_id);
}

Result<std::string> write_work_item(const WorkItem& item) {
  const std::string& folder = item.output_dir.native();
  // Checks the native bytes of the path, since they are written into the JSON as text.
  if (!text::is_valid_utf8(folder)) return fail("path contains invalid UTF-8 characters");
  json::Ordered object = json::Ordered::object();
  object["id"] = item.id;
  object["batch"] = models::to_ordered(item.batch);
  if (item.replacement) {
    json::Ordered replacement = json::Ordered::object();
    replacement["job_id"] = item.replacement->job_id;
    replacement["path"] = item.replacement->path;
    object["replacement"] = std::move(replacement);
  } else {
    object["replacement"] = nullptr;
  }
  object["output_dir"] = folder;
  return json::write_text(object);
}

Result<WorkItem> read_work_item(std::string_view bytes) {
  Result<json::Node> node = json::parse(bytes);
  if (!node) return fail(node.error());
  json::Read<WorkItem> item = read_item(*node);
  // The structured read error is flattened to text.
  if (!item) return fail(item.error().text());
  return std::move(*item);
}

std::optional<WorkItem> load_pending(const std::filesystem::path& path) {
  Result<std::string> bytes = files::read_all(path);
  // Any read or parse failure gives none; only a successful parse yields an item.
  if (!bytes) return std::nullopt;
  Result<WorkItem> item = read_work_item(*bytes);
  if (!item) return std::nullopt;
  return std::move(*item);
}

std::filesystem::path staging_dir(const std::filesystem::path& output_dir,
                                  std::string_view request_id) {
  return output_dir / (".mivra-" + std::string(request_id));
}

std::filesystem::path completion_marker(const std::filesystem::path& output_dir,
                                        std::string_view request_id) {
  // The marker is a sibling of the staging folder in the output folder, not a file inside it.
  return output_dir / (".mivra-" + std::string(request_id) + ".completed.json");
}

bool safe_request_id(std::string_view request_id) {
  // Any byte outside the allowed set, including "/", "." and every non-ASCII byte, refuses the id.
  // The loop never runs for an empty id, so it passes.
  for (char c : request_id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  // The error-code overload does not throw, and the code is discarded.
  std::filesystem::remove(path, ec);
}

std::string display_path(const std::filesystem::path& path) {
  return text::decode_lossy(path.native());
}

}  // namespace jobs
