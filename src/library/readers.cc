/*
 * Parses the library commands' list arguments one element at a time through json::read_list.
 */
#include "library/readers.h"

namespace library {
namespace {

json::Read<CopyArtifact> read_copy_artifact(const json::Node& node) {
  // The shared job-file reader does the checks, given "struct CopyArtifact" and "jobId" as the
  // type and key names.
  auto file = models::read_job_file(node, "struct CopyArtifact", "jobId");
  if (!file) return std::unexpected(std::move(file.error()));
  return CopyArtifact{file->job_id, std::move(file->path)};
}

}  // namespace

json::Read<std::vector<models::LibraryItem>> read_library_items(const json::Node& node) {
  return json::read_list(node, &models::read_library_item);
}

json::Read<std::vector<CopyArtifact>> read_copy_artifacts(const json::Node& node) {
  return json::read_list(node, &read_copy_artifact);
}

}  // namespace library
