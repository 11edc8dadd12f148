#pragma once
// The desktop's Trash: move a file or folder there so the user can put it back.
#include <filesystem>
#include <mutex>
#include <vector>

#include "store/base/result.h"

namespace platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the entry (file or folder, with everything in it) to the Trash; the
  // service's error text when it refuses.
  virtual Status move_to_trash(const std::filesystem::path& path) = 0;
};

// Test Trash: moves entries into a folder of its own, so a test can see both
// that they left their place and what arrived.
class FakeTrash : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path folder);
  Status move_to_trash(const std::filesystem::path& path) override;

  // Paths refused with this text from now on.
  void refuse(std::filesystem::path path, std::string text);
  // Original paths in the order they were moved.
  std::vector<std::filesystem::path> moved() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, std::string>> refused_;
  std::vector<std::filesystem::path> moved_;
};

}  // namespace platform
