/*
 * Mounts a tmpfs of fixed size onto a TempDir folder, leaving the reason in error_ when the mount
 * fails. fill_leaving() appends to a ballast file until free space reaches a target, and
 * free_ballast() deletes that file to give the space back.
 */
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace test_support {
namespace {

constexpr const char* kBallast = ".ballast";

}  // namespace

SmallDisk::SmallDisk(std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = std::string("could not mount a small tmpfs (tests need root with CAP_SYS_ADMIN): ") +
             std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Detached, so a tool still holding a file open cannot keep the mount.
  if (error_.empty()) ::umount2(path().c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(path().c_str(), &st) != 0) return 0;
  // Blocks available to unprivileged writers, times the fragment size.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool SmallDisk::fill_leaving(std::uint64_t left) {
  const int fd =
      ::open((path() / kBallast).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(64 * 1024, 'x');
  while (free_bytes() > left) {
    // With 100000 free and left 40000, want is min(65536, 60000) = 60000.
    const std::uint64_t want = std::min<std::uint64_t>(block.size(), free_bytes() - left);
    const ssize_t put = ::write(fd, block.data(), want);
    if (put < 0 && errno == EINTR) continue;
    // A zero or failed write, such as ENOSPC, stops the loop; success is judged by measuring the
    // free space again.
    if (put <= 0) break;
  }
  ::close(fd);
  return free_bytes() <= left;
}

void SmallDisk::free_ballast() {
  std::error_code ec;
  std::filesystem::remove(path() / kBallast, ec);
}

}  // namespace test_support
