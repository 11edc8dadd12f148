/*
 * Turns a percent-encoded request path into an opened regular file inside resolved roots, and
 * supplies what an answer needs: a content type by extension, one byte range from a Range header,
 * fixed answer headers and the script that hands the page its bases. open checks the real path
 * against the roots, opens it, confirms a regular file with fstat, then checks again the path the
 * kernel reports for the descriptor. The AssetFile it returns owns that descriptor and reads only
 * through it. Roots must come from resolve_roots, since inside compares plain strings.
 */
#include "platform/asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

#include "store/base/json.h"
#include "store/base/utf8.h"

namespace platform::asset_scope {
namespace {

// With a null buffer realpath allocates the result with malloc, hence std::free as deleter; on
// failure errno is left for the caller to read.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool inside_any(std::string_view path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (inside(path, root)) return true;
  }
  return false;
}

// 403 answers "Forbidden" and any other status "Not found"; open passes only 403 and 404.
std::unexpected<Refusal> refuse(int status) {
  return std::unexpected(Refusal{status, status == 403 ? "Forbidden" : "Not found"});
}

// Only unsigned decimal digits filling the whole text are accepted: "12a", "+5" and values past
// 2^64-1 all give nullopt, which read_range treats as an unreadable header.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text after the last dot of the last component: "/x/clip.MP4" gives "MP4", while "/a.b/c"
// gives "" because that dot lies before the slash.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

// The moved-from file keeps fd -1, so only one destructor closes the descriptor.
AssetFile::AssetFile(AssetFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      path_(std::move(other.path_)),
      content_type_(std::move(other.content_type_)) {}

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken, so it does not leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
    content_type_ = std::move(other.content_type_);
  }
  return *this;
}

AssetFile::~AssetFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread leaves the descriptor's offset alone, so reads at different offsets do not disturb each
// other; interrupted calls are retried, a zero return ends the loop at end of file and the string
// is shrunk to what was read.
std::expected<std::string, int> AssetFile::read(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::vector<std::string> resolve_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (auto resolved = real_path(root)) out.push_back(std::move(*resolved));
  }
  return out;
}

// The character after the root must be a separator, so "/home/ab" is not inside "/home/a"; "/"
// needs its own case because its only character already is that separator.
bool inside(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::expected<AssetFile, Refusal> open(std::string_view encoded_path,
                                       const std::vector<std::string>& roots) {
  const std::string path = text::percent_decode(encoded_path);
  // A NUL would make the system calls act on a shorter path than the one checked.
  if (path.find('\0') != std::string::npos || !path.starts_with('/')) return refuse(403);
  // Links and ".." are resolved first so the scope check sees where the path really leads; a
  // failed resolution answers 403 only for a permission error.
  const auto resolved = real_path(path);
  if (!resolved) return refuse(errno == EACCES ? 403 : 404);
  if (!inside_any(*resolved, roots)) return refuse(403);
  // Non-blocking, so opening a FIFO that slipped in cannot hang the caller.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file gone between resolution and open answers 404, any other open failure 403.
  if (fd < 0) return refuse(errno == ENOENT ? 404 : 403);
  struct stat st {};
  // Folders, devices and FIFOs are refused; the size of the opened file is what byte ranges are
  // later measured against.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(403);
  }
  // A folder on the way swapped for a link after the check above would lead
  // elsewhere: what was opened must still lie in the scope.
  char opened[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not end its text with NUL, so only its n bytes are compared.
  const ssize_t n = ::readlink(link.c_str(), opened, sizeof opened);
  if (n <= 0 || !inside_any(std::string_view(opened, static_cast<std::size_t>(n)), roots)) {
    ::close(fd);
    return refuse(403);
  }
  // The content type follows the resolved name, so a link's target decides it, not the requested
  // name.
  return AssetFile(fd, static_cast<std::uint64_t>(st.st_size), *resolved, content_type(*resolved));
}

std::string content_type(std::string_view path) {
  std::string extension(extension_of(path));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"gif", "image/gif"},        {"webp", "image/webp"},     {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},        {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"m4a", "audio/mp4"},       {"mp3", "audio/mpeg"},
      {"aac", "audio/aac"},        {"wav", "audio/wav"},       {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},       {"flac", "audio/flac"},     {"vtt", "text/vtt"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return std::string(type);
  }
  // Anything else (SVG and HTML among them) is never run as a document.
  return "application/octet-stream";
}

// With size 1000: "bytes=-200" gives Partial 800-999, "bytes=500-" and "bytes=500-2000" give
// Partial 500-999, "bytes=1000-" gives Unsatisfiable, and "bytes=600-500" or "bytes=0-1,5-9" give
// Whole.
std::pair<RangeRead, ByteRange> read_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {RangeRead::Whole, {}};
  const std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return {RangeRead::Whole, {}};
  }
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (first_text.empty()) {
    // The last n bytes.
    const auto suffix = read_number(last_text);
    if (!suffix) return {RangeRead::Whole, {}};
    if (*suffix == 0 || size == 0) return {RangeRead::Unsatisfiable, {}};
    const std::uint64_t count = std::min(*suffix, size);
    return {RangeRead::Partial, {size - count, size - 1}};
  }
  const auto first = read_number(first_text);
  if (!first) return {RangeRead::Whole, {}};
  // For an empty file last stays 0, but the check below then answers Unsatisfiable, since any
  // first is at least 0.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = read_number(last_text);
    if (!given || *given < *first) return {RangeRead::Whole, {}};
    last = std::min(*given, last);
  }
  if (*first >= size) return {RangeRead::Unsatisfiable, {}};
  return {RangeRead::Partial, {*first, last}};
}

// Every byte of expected is visited whatever the input, with given padded by zeros past its end; a
// length mismatch alone sets difference, so a mere prefix never matches.
bool same_secret(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

std::vector<std::pair<std::string, std::string>> answer_headers(std::string_view origin) {
  return {{"X-Content-Type-Options", "nosniff"},
          {"Access-Control-Allow-Origin", std::string(origin)},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"}};
}

std::string file_bases_script(std::string_view asset_base, std::string_view media_base,
                              std::string_view website_origin) {
  json::Ordered bases = json::Ordered::object();
  bases["asset"] = std::string(asset_base);
  if (!media_base.empty()) bases["media"] = std::string(media_base);
  bases["websiteOrigin"] = std::string(website_origin);
  // The object is frozen and the property neither writable nor configurable, so later page script
  // can neither change the bases nor redefine the property.
  return "Object.defineProperty(window, \"__MIVRA_FILES__\", {value: Object.freeze(" +
         json::write_text(bases) + "), writable: false, configurable: false});";
}

}  // namespace platform::asset_scope
