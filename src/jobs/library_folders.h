#pragma once
// The library's sub-folders on disk: listed for the library view, removed when
// empty by the job queue's clean-up.
#include <filesystem>
#include <string>
#include <vector>

#include "store/base/result.h"

namespace jobs {

// Every folder below `root`, as relative names with "/" between levels, in
// discovery order (depth first, the folder found last read next). Names that
// begin with "." (staging folders, hidden folders) and symbolic links are
// neither listed nor entered.
Result<std::vector<std::string>> folder_paths(const std::filesystem::path& root);

// Removes the empty sub-folders of the output folder, deepest first, deleting a
// ".DS_Store" file from each listed folder first. Folders that still hold
// entries stay; the output folder itself is never removed.
Status remove_empty_library_folders(const std::string& output_folder);

}  // namespace jobs
