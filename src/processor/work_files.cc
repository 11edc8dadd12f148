/*
 * Wraps std::filesystem calls in their error_code overloads so none throws. create_folders reports
 * a failure as an io ProcessError, and the two removals discard theirs.
 */
#include "processor/work_files.h"

#include <system_error>

namespace processor {

ProcessStatus create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return process_fail(ProcessError::io(ec));
  return {};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void remove_all_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace processor
