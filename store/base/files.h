#pragma once
// Files that commit a result: written beside their final name, flushed, renamed
// into place, and the folder flushed, so a crash leaves the old file or the new
// one, never a torn one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/base/result.h"

namespace files {

// A failed system call: its error number, for callers that sort failures by
// cause, and the system's sentence for it.
struct SystemError {
  int number = 0;
  std::string text;
};

using SystemStatus = std::expected<void, SystemError>;

// The durable writes, keeping the error number.
SystemStatus commit_file(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0644);
// The same through a temporary file of a fixed name beside `path`, which a
// crash may leave behind and the next write to `path` replaces: for folders
// where a stray file of a random name would never be cleaned up.
SystemStatus commit_file_through(const std::filesystem::path& path,
                                 const std::filesystem::path& temp, std::string_view bytes,
                                 unsigned mode = 0644);
SystemStatus flush_folder(const std::filesystem::path& folder);
SystemStatus flush_file(const std::filesystem::path& path);

// Writes `bytes` to `path` durably with the given permission bits.
Status write_durably(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode = 0644);

// Flushes a folder's entries (after a rename or a create inside it).
Status sync_folder(const std::filesystem::path& folder);

// Flushes an existing file's contents to the storage device.
Status sync_file(const std::filesystem::path& path);

// Whole file as bytes, or the system's error text.
Result<std::string> read_all(const std::filesystem::path& path);
// The file's bytes from its start; reading stops once more than `limit` are
// held, so a file too large is known without reading all of it.
Result<std::string> read_up_to(const std::filesystem::path& path, std::size_t limit);

// The system's text for an errno value.
std::string error_text(int errnum);

}  // namespace files
