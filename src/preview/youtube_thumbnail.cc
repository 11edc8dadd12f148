#include "preview/youtube_thumbnail.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/addresses.h"
#include "preview/images.h"
#include "store/base/files.h"

namespace preview {
namespace {

constexpr long kTimeoutMs = 1000;

bool is_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool valid_id(const std::string& id) {
  if (id.size() != 11) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool usable_cached(const std::filesystem::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) > kThumbnailCap) {
    return false;
  }
  auto bytes = files::read_all(image);
  return bytes && bytes->size() <= kThumbnailCap && is_jpeg(*bytes);
}

struct Download {
  CURL* curl = nullptr;
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t n = size * count;
  curl_off_t declared = -1;
  curl_easy_getinfo(download->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(kThumbnailCap) ||
      download->body.size() + n > kThumbnailCap) {
    download->too_large = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, n);
  return n;
}

std::optional<std::string> fetch(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  Download download;
  download.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
#ifdef MIVRA_TEST_HOOKS
  // Loopback fixtures present a certificate of the test authority.
  const char* ca = std::getenv("MIVRA_TEST_CA");
  if (ca && *ca && config::is_loopback_origin(config::thumbnail_base())) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  }
#endif
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || download.too_large || status >= 400) return std::nullopt;
  if (!is_jpeg(download.body)) return std::nullopt;
  return std::move(download.body);
}

}  // namespace

std::optional<std::string> youtube_drag_thumbnail(const std::string& video_id) {
  if (!valid_id(video_id)) return std::nullopt;
  const std::filesystem::path folder = cache_dir() / "drag-thumbnails";
  const std::filesystem::path image = folder / ("youtube-" + video_id + ".jpg");
  if (usable_cached(image)) return image.string();

  auto body = fetch(config::thumbnail_base() + "/vi/" + video_id + "/hqdefault.jpg");
  if (!body) return std::nullopt;

  std::lock_guard lock(DRAG_THUMBNAIL_LOCK());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // Written beside and renamed over: the final name holds a whole image or none.
  if (!files::write_durably(image, *body)) return std::nullopt;
  return image.string();
}

}  // namespace preview
