#pragma once
// A large finished library written straight into a store: jobs, clip files
// and folders, without running a single cut.
#include <filesystem>

#include "store/base/result.h"

namespace app_test {

// Job i (id i + 1) has two clips at the top of `out` and one in
// "Folder <i % folders>"; its files are i seconds older than job 0's, so at
// Home job 0's clips come first and the last job's last.
std::filesystem::path top_clip(const std::filesystem::path& out, int job, char which);

// Writes `jobs` completed jobs into the store at `database_file` (created
// when absent) and their one-byte clip files under `out`.
Status seed_library(const std::filesystem::path& database_file, const std::filesystem::path& out,
                    int jobs, int folders);

}  // namespace app_test
