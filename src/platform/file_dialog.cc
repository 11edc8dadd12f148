/*
 * Expands a filter's extensions into glob patterns in the given, lower and upper case, dropping
 * empty entries and duplicates and keeping "*" as is: "Png" gives "*.Png", "*.png", "*.PNG", while
 * "png" gives "*.png", "*.PNG".
 */
#include "platform/file_dialog.h"

#include <algorithm>
#include <cctype>

namespace platform {

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> patterns;
  auto add = [&patterns](std::string pattern) {
    if (std::ranges::find(patterns, pattern) == patterns.end())
      patterns.push_back(std::move(pattern));
  };
  for (const std::string& extension : filter.extensions) {
    if (extension.empty()) continue;
    if (extension == "*") {
      add("*");
      continue;
    }
    std::string lower = extension;
    std::string upper = extension;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    add("*." + extension);
    add("*." + lower);
    add("*." + upper);
  }
  return patterns;
}

}  // namespace platform
