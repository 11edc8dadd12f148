#pragma once
// Readers for the library commands' list arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "store/base/json.h"
#include "store/models.h"

namespace library {

// One item of `copy_artifacts`: the interface's selected library items, so
// other keys (`kind`) are ignored.
struct CopyArtifact {
  std::uint64_t job_id = 0;
  std::string path;
  bool operator==(const CopyArtifact&) const = default;
};

json::Read<std::vector<models::LibraryItem>> read_library_items(const json::Node& node);
json::Read<std::vector<CopyArtifact>> read_copy_artifacts(const json::Node& node);

}  // namespace library
