#pragma once
// Turns a YouTube link and a quality limit into the stream links of one video
// track and one audio track, through yt-dlp and the store's media cache.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "processor/error.h"
#include "store/base/json.h"

namespace processor::youtube {

// YouTube's web domains, as left after "www.", "m." and "music." are removed.
inline constexpr std::string_view kMainDomain = "youtube.com";
inline constexpr std::string_view kShortDomain = "youtu.be";

// The refusal of a source that names no YouTube video.
inline constexpr std::string_view kInvalidVideoUrl = "Use a valid YouTube video URL";

struct MediaResolution {
  json::Value info;  // the cache value, or the whole document when not cacheable
  bool cached = false;
};

std::optional<std::string> video_id(std::string_view link);
std::optional<std::string> cache_key(std::string_view link, std::optional<std::uint16_t> limit);
std::string format_selector(std::optional<std::uint16_t> limit);
// [video, audio], [audio], or none.
std::optional<json::Value> compatible_tracks(const json::Value& document,
                                             std::optional<std::uint16_t> limit);
// The earliest `expire` of the requested formats' links, seconds since the epoch.
std::optional<std::int64_t> link_expiry(const json::Value& document);

// Blocking; runs yt-dlp through the thread's current Cancellation on a cache miss.
ProcessResult<MediaResolution> resolved_info(std::string_view link,
                                             std::optional<std::uint16_t> limit);

// Resolves in the background (three attempts) so a later cut finds warm links.
void prefetch(std::string link, std::optional<std::uint16_t> limit);
// Background resolutions running now (at most 4; more are dropped).
int prefetches_in_flight();

// Replaces the wall clock (seconds since the epoch) while it lives (tests).
class ScopedResolverClock {
 public:
  explicit ScopedResolverClock(std::function<std::int64_t()> now);
  ~ScopedResolverClock();
  ScopedResolverClock(const ScopedResolverClock&) = delete;
  ScopedResolverClock& operator=(const ScopedResolverClock&) = delete;
};

}  // namespace processor::youtube
