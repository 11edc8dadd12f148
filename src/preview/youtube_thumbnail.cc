/*
 * Fetches a YouTube video's hqdefault thumbnail into the drag-thumbnail cache folder as
 * "youtube-<id>.jpg". The id is checked first. A cached file is then used if it is within
 * kThumbnailCap and starts like a JPEG; otherwise fetch downloads it with a one-second,
 * no-redirect policy. Only the write takes the drag_thumbnails lock, so two callers may both
 * download, but the final name gets one whole image.
 */
#include "preview/youtube_thumbnail.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/addresses.h"
#include "net/https.h"
#include "preview/images.h"
#include "store/base/files.h"

namespace preview {
namespace {

bool is_jpeg(std::string_view bytes) {
  // Checks only the JPEG start-of-image marker and the lead byte of the next marker.
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool valid_id(const std::string& id) {
  // Eleven characters drawn from letters, digits, '-' and '_' keep the id usable inside both the
  // file name and the URL path.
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
  // The size is checked before reading, so an oversized file is never read in full. It is checked
  // again on the bytes read, since the file may change in between.
  if (::stat(image.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) > kThumbnailCap) {
    return false;
  }
  auto bytes = files::read_all(image);
  return bytes && bytes->size() <= kThumbnailCap && is_jpeg(*bytes);
}

// A thumbnail that does not arrive within a second is not worth waiting for.
const net::Policy kThumbnailPolicy{.max_redirects = 0,
                                   .total_timeout = std::chrono::milliseconds(1000),
                                   .body_cap = kThumbnailCap};

std::optional<std::string> fetch(const std::string& url) {
  if (!net::init()) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  net::BodySink sink{.text = &body, .cap = kThumbnailPolicy.body_cap};
  // Loopback fixtures present a certificate of the test authority.
  const net::Trust trust = net::Trust::with_extra_if_readable(net::test_ca_for_url(url));
  const bool ready = net::configure(curl, kThumbnailPolicy, nullptr) &&
                     net::use_trust(curl, trust) && net::receive_into(curl, sink) &&
                     curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // The response code is read even after a failed set-up or transfer. A failed transfer, a body
  // over the cap or an error status each drops the result.
  const CURLcode code = ready ? curl_easy_perform(curl) : CURLE_FAILED_INIT;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || sink.too_large || status >= 400) return std::nullopt;
  // A body served with a success status is still refused unless it begins like a JPEG.
  if (!is_jpeg(body)) return std::nullopt;
  return body;
}

}  // namespace

std::optional<std::string> youtube_drag_thumbnail(const std::string& video_id, CacheLocks& locks) {
  if (!valid_id(video_id)) return std::nullopt;
  const std::filesystem::path folder = cache_dir() / "drag-thumbnails";
  const std::filesystem::path image = folder / ("youtube-" + video_id + ".jpg");
  // Read without the lock, because the durable write means this name never holds a partial image.
  if (usable_cached(image)) return image.string();

  auto body = fetch(config::thumbnail_base() + "/vi/" + video_id + "/hqdefault.jpg");
  if (!body) return std::nullopt;

  std::lock_guard lock(locks.drag_thumbnails);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // Written beside and renamed over: the final name holds a whole image or none.
  if (!files::write_durably(image, *body)) return std::nullopt;
  return image.string();
}

}  // namespace preview
