#pragma once
// File steps the processor's stages share: folders made with their parents,
// and work files removed where a failure to remove them changes nothing.
#include <filesystem>

#include "processor/error.h"

namespace processor {

// Creates `folder` and its missing parents; an existing folder is fine.
ProcessStatus create_folders(const std::filesystem::path& folder);

// Best-effort removal: a missing file or a refusal is ignored.
void remove_quietly(const std::filesystem::path& path);
void remove_all_quietly(const std::filesystem::path& path);

}  // namespace processor
