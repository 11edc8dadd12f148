#pragma once
// The stored form of the interface files: one Brotli stream per path, paths
// in ascending order. Identical files share one stream.
#include <cstddef>
#include <span>
#include <string_view>

namespace web_assets {

struct StoredFile {
  std::string_view path;
  std::span<const unsigned char> brotli;
};

// A hash source ("'sha256-...'") of one inline script or style of a page.
struct InlineHash {
  std::string_view page;
  std::string_view source;
};

// The table compiled into this executable.
std::span<const StoredFile> stored_files();
std::span<const InlineHash> stored_inline_hashes();

}  // namespace web_assets
