/*
 * Finds a tool's path by looking for a regular file in the running executable's folder, falling
 * back to the bare name. start() then resolves that bare name on the search path.
 */
#include "tool_runtime/tools.h"

#include <system_error>

namespace tool_runtime {
namespace {

// The error_code overload does not throw, so an unreadable path counts as absent.
bool exists_as_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::filesystem::path resolve_tool(const std::filesystem::path& executable,
                                   const std::string& name) {
  const std::filesystem::path folder = executable.parent_path();
  // With no known executable, parent_path is empty too, so both looks beside it are skipped.
  if (!executable.empty()) {
    if (name == "yt-dlp") {
      const auto bundled = folder / "yt-dlp_linux";
      if (exists_as_file(bundled)) return bundled;
    }
    const auto beside = folder / name;
    if (exists_as_file(beside)) return beside;
  }
  return name;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::filesystem::path tool(const std::string& name) {
  return resolve_tool(current_executable(), name);
}

Command background_command(const std::filesystem::path& path) {
  return Command{path.string(), {}};
}

}  // namespace tool_runtime
