#pragma once
// Where the shipped tools are: beside the running executable, else whatever
// the search path finds under the bare name.
#include <filesystem>
#include <string>

#include "tool_runtime/child_process.h"

namespace tool_runtime {

// Path of the tool to run for `name`, given the running executable's path
// (may be empty). For "yt-dlp" the Linux release's own file name, yt-dlp_linux,
// comes first beside the executable. Whether the file is executable is not
// tested.
std::filesystem::path resolve_tool(const std::filesystem::path& executable,
                                   const std::string& name);

// The running executable's path, empty when it cannot be determined.
std::filesystem::path current_executable();

// resolve_tool for the running executable.
std::filesystem::path tool(const std::string& name);

// A command for a program path with no arguments, started directly by its
// caller (never registered with a job, so no cancel reaches it).
Command background_command(const std::filesystem::path& path);

}  // namespace tool_runtime
