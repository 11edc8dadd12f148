#include "config/asset_scope.h"

#include <filesystem>
#include <system_error>

#include "config/app_config.h"
#include "platform/asset_scope.h"
#include "store/base/paths.h"

namespace config {

std::vector<std::string> asset_roots() {
  std::vector<std::string> folders;
  for (const std::string& pattern : asset_scope()) {
    // Every pattern is "<variable>/**": anything below that folder.
    const std::string variable = pattern.substr(0, pattern.find('/'));
    if (variable == "$HOME") {
      if (auto home = paths::home()) folders.push_back(home->string());
    } else if (variable == "$TEMP") {
      std::error_code ec;
      const auto temp = std::filesystem::temp_directory_path(ec);
      // A temp folder that cannot be found is dropped rather than failing the whole call.
      if (!ec) folders.push_back(temp.string());
    }
  }
  return platform::asset_scope::resolve_roots(folders);
}

}  // namespace config
