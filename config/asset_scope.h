#pragma once
// The asset scope as folders: "$HOME" and "$TEMP" of the patterns resolved to
// real paths, once at start, for the asset scheme and the media server.
#include <string>
#include <vector>

namespace config {

// The folders below which the interface may load local files; a folder that
// cannot be resolved (no home folder) is left out.
std::vector<std::string> asset_roots();

}  // namespace config
