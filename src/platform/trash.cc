#include "platform/trash.h"

#include <string>
#include <system_error>

namespace platform {

FakeTrash::FakeTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}

Status FakeTrash::move_to_trash(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Refusals win over a real move, and the first matching entry's text is returned when a path was
  // refused more than once.
  for (const auto& [refused, text] : refused_) {
    if (refused == path) return fail(text);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail(ec.message());
  // Only successful moves advance the count, so moving "a.txt" after two successes lands at
  // "3-a.txt", and equal file names never collide.
  const std::filesystem::path target =
      folder_ / (std::to_string(moved_.size() + 1) + "-" + path.filename().string());
  // std::filesystem::rename reports an error instead of copying when the target folder lies on
  // another file system.
  std::filesystem::rename(path, target, ec);
  if (ec) return fail(ec.message());
  moved_.push_back(path);
  return {};
}

void FakeTrash::refuse(std::filesystem::path path, std::string text) {
  std::lock_guard lock(mutex_);
  refused_.emplace_back(std::move(path), std::move(text));
}

std::vector<std::filesystem::path> FakeTrash::moved() const {
  std::lock_guard lock(mutex_);
  return moved_;
}

}  // namespace platform
