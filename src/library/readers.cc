#include "library/readers.h"

#include <optional>

namespace library {
namespace {

json::Read<CopyArtifact> read_copy_artifact(const json::Node& node) {
  std::optional<std::uint64_t> job_id;
  std::optional<std::string> path;
  json::ObjectReader reader(node, "struct CopyArtifact", {"jobId", "path"});
  auto ok = reader.each([&](std::string_view key, const json::Node& value) -> json::Read<void> {
    if (key == "jobId") return json::assign(job_id, json::read_u64(value));
    return json::assign(path, json::read_string(value));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!job_id) return std::unexpected(reader.missing("jobId"));
  if (!path) return std::unexpected(reader.missing("path"));
  return CopyArtifact{*job_id, std::move(*path)};
}

}  // namespace

json::Read<std::vector<models::LibraryItem>> read_library_items(const json::Node& node) {
  return json::read_list(node, &models::read_library_item);
}

json::Read<std::vector<CopyArtifact>> read_copy_artifacts(const json::Node& node) {
  return json::read_list(node, &read_copy_artifact);
}

}  // namespace library
