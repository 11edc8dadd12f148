#pragma once
// Local files the interface may load: the rules shared by the asset scheme,
// the loopback media server and the interface test host. A request path is
// percent-decoded, refused when it holds a NUL, resolved to its real path,
// which must lie inside one of the scope's (already resolved) roots and name a
// regular file; the answer is served from the descriptor opened on it, so a
// file swapped after the check is never what gets read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::asset_scope {

// An opened file of the scope. Owns its descriptor.
class AssetFile {
 public:
  AssetFile() = default;
  AssetFile(int fd, std::uint64_t size, std::string path, std::string content_type)
      : fd_(fd), size_(size), path_(std::move(path)), content_type_(std::move(content_type)) {}
  AssetFile(AssetFile&& other) noexcept;
  AssetFile& operator=(AssetFile&& other) noexcept;
  AssetFile(const AssetFile&) = delete;
  AssetFile& operator=(const AssetFile&) = delete;
  ~AssetFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }  // the resolved path
  const std::string& content_type() const { return content_type_; }
  // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
  std::expected<std::string, int> read(std::uint64_t offset, std::size_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
  std::string content_type_;
};

// Why a request gets no file: 403 (outside the scope, NUL, not a regular
// file) or 404 (nothing there).
struct Refusal {
  int status = 404;
  std::string text;
};

// Resolves each root to its real path; roots that cannot be resolved are dropped.
std::vector<std::string> resolve_roots(const std::vector<std::string>& roots);

// `path` (resolved) lies below `root` (resolved), compared component by component.
bool inside(std::string_view path, std::string_view root);

// Opens the file that an encoded request path names, if the scope allows it.
std::expected<AssetFile, Refusal> open(std::string_view encoded_path,
                                       const std::vector<std::string>& roots);

// The content type served for a file name.
std::string content_type(std::string_view path);

// A satisfiable single byte range of a file of `size` bytes: first and last
// byte, inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};
enum class RangeRead { Whole, Partial, Unsatisfiable };
// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n"). Forms other
// than one byte range are ignored (the whole file is sent).
std::pair<RangeRead, ByteRange> read_range(std::string_view header, std::uint64_t size);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// Headers of every answer: no sniffing, and `origin` (the interface's) as the
// only one that may read it from script (images drawn into canvases).
std::vector<std::pair<std::string, std::string>> answer_headers(std::string_view origin);

// The script that hands the page both bases: a frozen, read-only
// `window.__MIVRA_FILES__` with `asset` and, when the media server runs,
// `media`; and `websiteOrigin`, the one origin the frame policy admits for the
// player page. Run at document start in the top frame only.
std::string file_bases_script(std::string_view asset_base, std::string_view media_base,
                              std::string_view website_origin);

}  // namespace platform::asset_scope
