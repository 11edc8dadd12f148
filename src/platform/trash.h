#pragma once
// The desktop's Trash: move a file or folder there so the user can put it back.
#include <filesystem>

#include "store/base/result.h"

namespace platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the entry (file or folder, with everything in it) to the Trash; the
  // service's error text when it refuses.
  virtual Status move_to_trash(const std::filesystem::path& path) = 0;
};

}  // namespace platform
