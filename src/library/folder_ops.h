#pragma once
// Operations on the library's sub-folders and on the output folder itself.
#include <optional>
#include <string>

#include "jobs/job_queue.h"
#include "store/base/result.h"

namespace library {

inline constexpr std::string_view kFolderPalette[] = {"#FE2C55", "#5266EB", "#A855F7",
                                                      "#F97316", "#10B981", "#EAB308"};

// Creates `name` (or the next free name) in the output folder or in `parent`,
// gives it the next palette colour, and answers its relative name.
Result<std::string> create_output_folder(const jobs::JobQueue& queue, const std::string& name,
                                         const std::optional<std::string>& parent);
Status set_folder_color(const jobs::JobQueue& queue, const std::string& name,
                        const std::string& color);
// Renames the folder within its parent; its colours and the recorded paths of
// the clips inside it follow. Answers the new relative name.
Result<std::string> rename_output_folder(const jobs::JobQueue& queue, const std::string& name,
                                         const std::string& new_name);
// Switches the output folder after proving a file can be created there.
Status set_output_folder(const jobs::JobQueue& queue, const std::string& path);

}  // namespace library
