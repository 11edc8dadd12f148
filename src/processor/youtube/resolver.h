#pragma once
// Turns a YouTube link and a quality limit into the stream links of one video
// track and one audio track, through yt-dlp and the store's media cache.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "processor/cancellation/cancellation.h"
#include "processor/error.h"
#include "processor/youtube/command.h"
#include "store/base/json.h"
#include "store/base/thread_group.h"
#include "store/database.h"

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

// The media links of YouTube videos, kept in the store's media cache.
// Resolutions of one cache key wait for one another, so two cuts of one video
// run yt-dlp once. Background warm-ups run on threads this object owns; stop()
// (or the end of the object) kills their yt-dlp and joins them.
class MediaLinks {
 public:
  // `now` answers seconds since the epoch; the wall clock when empty (tests
  // bring their own).
  explicit MediaLinks(database::Database store, std::function<std::int64_t()> now = {});
  ~MediaLinks();
  MediaLinks(const MediaLinks&) = delete;
  MediaLinks& operator=(const MediaLinks&) = delete;

  // Blocking; runs yt-dlp through the thread's current Cancellation on a cache miss.
  ProcessResult<MediaResolution> resolved_info(std::string_view link,
                                               std::optional<std::uint16_t> limit);
  // Drops the cached links of this link and limit (a server refused them).
  void forget(std::string_view link, std::optional<std::uint16_t> limit);
  // Resolves in the background (three attempts) so a later cut finds warm links.
  void prefetch(std::string link, std::optional<std::uint16_t> limit);
  // Background resolutions running now (at most 4; more are dropped).
  int prefetches_in_flight() const;
  // Ends the warm-ups (their tools killed, their pauses cut short) and joins
  // their threads; later prefetches are dropped.
  void stop();
  // The browser every resolution (and every other yt-dlp run of this
  // application) reads cookies from.
  CookieBrowser& cookie_browser() { return cookies_; }
  const CookieBrowser& cookie_browser() const { return cookies_; }

 private:
  std::shared_ptr<std::mutex> key_lock(const std::string& key);
  void warm_up(const std::string& link, std::optional<std::uint16_t> limit);

  database::Database store_;
  std::function<std::int64_t()> now_;
  CookieBrowser cookies_;
  // Per-key resolution locks; the table never keeps a lock alive.
  std::mutex keys_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> keys_;
  // One handle for every warm-up, so that one cancel ends them all.
  Cancellation warmups_cancel_;
  std::atomic<int> in_flight_{0};
  threads::Group warmups_;
};

}  // namespace processor::youtube
