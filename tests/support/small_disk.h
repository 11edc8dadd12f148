#pragma once
// A real small file system for tests of a full disk: a tmpfs of a fixed size
// mounted on a fresh folder (tests run as root, here and in CI). Writes past
// its size fail with ENOSPC as they would on a full disk; a ballast file
// brings it to the brink and gives the space back.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted, else why not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

  std::uint64_t free_bytes() const;
  // Writes a ballast file until at most `left` bytes stay free; false when it could not.
  bool fill_leaving(std::uint64_t left);
  // Deletes the ballast: the space a user frees.
  void free_ballast();

 private:
  TempDir folder_;
  std::string error_;
};

}  // namespace test_support
