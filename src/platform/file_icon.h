#pragma once
// The desktop's icon of a file, drawn into a 64 × 64 PNG for drag images.
#include <filesystem>

#include "store/base/result.h"

namespace platform {

class FileIcon {
 public:
  virtual ~FileIcon() = default;
  // Writes the icon of `file`'s type to `image` durably. Any thread; the file
  // itself is never opened (a FIFO would hang the reader).
  // "File icon unavailable" / "Could not save the file icon".
  virtual Status render(const std::filesystem::path& file, const std::filesystem::path& image) = 0;
};

}  // namespace platform
