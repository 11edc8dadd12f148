#pragma once
// The preview cache's key of a local file: a digest of its path, size and
// modification time, so a replaced or modified file gets new images.
#include <sys/stat.h>
#include <cstdint>
#include <string>
#include <string_view>

namespace preview {

// SipHash-1-3 with both key halves zero.
std::uint64_t siphash13(std::string_view bytes);

// The bytes digested for a path: its components without separators (a "."
// right after a separator dropped), then their byte count.
std::string path_bytes(std::string_view path);

// Lower-case hexadecimal, no leading zeros. `st` is the file's status with
// links followed.
std::string file_key(std::string_view path, const struct stat& st);

}  // namespace preview
