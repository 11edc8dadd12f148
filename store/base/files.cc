/*
 * Writes files durably and reads them back through raw POSIX calls. commit_file and
 * commit_file_through share commit_via: write a temporary beside the target, fsync it, rename it
 * over the target, then fsync the parent folder so the rename itself survives a crash. The
 * SystemStatus functions keep the errno for callers that sort failures by cause, and sentence()
 * turns them into the plain Status text returned by write_durably, sync_folder and sync_file.
 */
#include "store/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace files {

std::string error_text(int errnum) {
  // Same wording as the OS error text other components print, with the code.
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

namespace {

std::unexpected<SystemError> system_fail(int number) {
  return std::unexpected(SystemError{number, error_text(number)});
}

SystemStatus write_all(int fd, std::string_view bytes) {
  // write() may take fewer bytes than offered, so the rest is retried until the view is empty.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A write interrupted by a signal before taking any bytes is simply tried again.
      if (errno == EINTR) continue;
      return system_fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string temp_suffix() {
  // thread_local gives each thread its own generator, seeded once, so concurrent writers need no
  // lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream s;
  s << std::hex << rng();
  return s.str();
}

SystemStatus flush(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return system_fail(errno);
  const int rc = ::fsync(fd);
  // errno is saved before close(), which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return system_fail(err);
  return {};
}

Status sentence(SystemStatus status) {
  if (!status) return fail(std::move(status.error().text));
  return {};
}

}  // namespace

SystemStatus flush_folder(const std::filesystem::path& folder) {
  // The parent of a bare name such as "a.txt" is empty, which means the current folder.
  return flush(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
}

SystemStatus flush_file(const std::filesystem::path& path) {
  return flush(path, 0);
}

namespace {

SystemStatus commit_via(const std::filesystem::path& path, const std::filesystem::path& temp,
                        std::string_view bytes, unsigned mode, int create_flags) {
  const std::filesystem::path folder = path.parent_path();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | create_flags | O_CLOEXEC, mode);
  if (fd < 0) return system_fail(errno);
  // The umask may have narrowed the bits; secrets need exactly what was asked.
  ::fchmod(fd, mode);
  SystemStatus written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = system_fail(errno);
  ::close(fd);
  // On any write or fsync failure the temporary is removed and the target is left untouched.
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // rename() replaces the target in one step, so readers see either the old contents or the new.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return system_fail(err);
  }
  return flush_folder(folder);
}

}  // namespace

SystemStatus commit_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  const std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + temp_suffix() + ".tmp");
  // O_EXCL makes open() fail rather than reuse an existing file of the same random name.
  return commit_via(path, temp, bytes, mode, O_EXCL);
}

SystemStatus commit_file_through(const std::filesystem::path& path,
                                 const std::filesystem::path& temp, std::string_view bytes,
                                 unsigned mode) {
  // O_TRUNC lets a fixed-name temporary left by a crash be overwritten instead of refused.
  return commit_via(path, temp, bytes, mode, O_TRUNC);
}

Status sync_folder(const std::filesystem::path& folder) {
  return sentence(flush_folder(folder));
}

Status sync_file(const std::filesystem::path& path) {
  return sentence(flush_file(path));
}

Status write_durably(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return sentence(commit_file(path, bytes, mode));
}

Result<std::string> read_all(const std::filesystem::path& path) {
  return read_up_to(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_up_to(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error_text(errno));
  std::string out;
  char buf[65536];
  // The test runs before each read, so the result can exceed `limit` by up to one chunk: with
  // limit 10, a 100-byte file returns all 100 bytes after one read. For read_all the limit is the
  // largest size_t and only end of file stops it.
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace files
