/*
 * Maps a YouTube link and an optional height limit to a cache key, then returns either the cached
 * media document from the store or the result of running the extractor command. A fresh result has
 * its formats narrowed to one https mp4 avc1 video track and one m4a mp4a audio track, and a
 * trimmed copy is saved until the earliest link expiry. resolved_info serialises work per cache
 * key through mutexes that keys_ tracks only by weak pointer, so concurrent cuts of one video wait
 * for the first and then hit the cache. prefetch runs the same resolution on the warmups_ thread
 * group. Those runs are counted by in_flight_ and share one Cancellation, which stop() cancels
 * before joining the threads.
 */
#include "processor/youtube/resolver.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "processor/cancellation/cancellation.h"
#include "processor/fast/link.h"
#include "processor/url.h"
#include "processor/youtube/command.h"
#include "store/base/elapsed.h"
#include "store/base/utf8.h"
#include "store/database.h"
#include "store/logger.h"

namespace processor::youtube {
namespace {

// Cached links must stay valid longer than this after now.
constexpr std::int64_t kLinkMarginSeconds = 120;
// Attempts per warm-up. warm_up pauses 2 s after the first failure and 4 s after the second, then
// gives up after the third.
constexpr int kPrefetchAttempts = 3;
// Links arrive from outside (the bridge): at most this many background
// resolutions at once; further ones are dropped, the cut resolves itself.
constexpr int kPrefetchesInFlight = 4;

// Clamps to zero so a clock set before the epoch never gives the cache a negative now.
std::int64_t wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// Accepts exactly 11 characters from a-z, A-Z, 0-9, '_' and '-'; a longer path segment or any
// other character is not an id.
bool valid_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void strip_all(std::string& host, std::string_view prefix) {
  while (host.starts_with(prefix)) host.erase(0, prefix.size());
}

// Null when the value is not an object or lacks the key, so callers can probe documents of any
// shape without checks.
const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json::Value& object, const char* name) {
  const json::Value* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only integer heights count; a float or negative height reads as absent, so such formats never
// compete in compatible_tracks.
std::optional<std::uint64_t> height_of(const json::Value& format) {
  const json::Value* value = member(format, "height");
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// A missing or non-numeric rate reads as 0, ranking below any rated format.
double rate_of(const json::Value& format, const char* name) {
  const json::Value* value = member(format, name);
  return value && value->is_number() ? value->get<double>() : 0.0;
}

bool text_is(const json::Value& format, const char* name, std::string_view expected) {
  auto value = text_member(format, name);
  return value && *value == expected;
}

bool text_starts(const json::Value& format, const char* name, std::string_view prefix) {
  auto value = text_member(format, name);
  return value && value->starts_with(prefix);
}

// No limit means every height fits.
bool within(std::uint64_t height, std::optional<std::uint16_t> limit) {
  return !limit || height <= *limit;
}

// Accepts an optional sign followed by decimal digits only; empty text, a lone sign, any other
// character or overflow gives nullopt.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses before multiplying, so value*10 - digit stays at or above min. With value =
    // -922337203685477580, digit 9 is refused because (min+9)/10 = -922337203685477579 is larger,
    // while digit 8 passes and yields exactly min.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // min has no positive counterpart, so "9223372036854775808" is refused while
    // "-9223372036854775808" parses.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// Keeps only the five keys a cached entry needs and stores null for any the document lacks, so
// every cache value has the same shape.
json::Value cache_value(const json::Value& document) {
  json::Value value = json::Value::object();
  for (const char* name : {"channel", "duration", "id", "requested_formats", "title"}) {
    const json::Value* found = member(document, name);
    value[name] = found ? *found : json::Value(nullptr);
  }
  return value;
}

}  // namespace

// Reads only https links whose host, after prefix stripping, is youtu.be or youtube.com. The id
// comes from the youtu.be path, the v query of /watch, or the segment after /shorts/, /live/ or
// /embed/, and it must pass valid_id.
std::optional<std::string> video_id(std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed || parsed->scheme != "https" || !parsed->host) return std::nullopt;
  std::string host = *parsed->host;
  strip_all(host, "www.");
  strip_all(host, "m.");
  strip_all(host, "music.");

  std::string candidate;
  if (host == kShortDomain) {
    std::string_view path = parsed->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    // Takes the whole remaining path, so "youtu.be/ID/extra" fails valid_id instead of dropping
    // the extra part.
    candidate = path;
  } else if (host == kMainDomain) {
    const std::string& path = parsed->path;
    if (path == "/watch") {
      auto v = parsed->query ? fast::query_value(*parsed->query, "v") : std::nullopt;
      // A /watch link with no query or no v parameter names no video.
      if (!v) return std::nullopt;
      candidate = *v;
    } else if (path.starts_with("/shorts/") || path.starts_with("/live/") ||
               path.starts_with("/embed/")) {
      // first is the slash closing the prefix, and second ends the id when more path follows. For
      // "/shorts/abc/x", first = 7 and second = 11, giving the substring from 8 of length 3,
      // "abc".
      const auto first = path.find('/', 1);
      const auto second = path.find('/', first + 1);
      candidate = path.substr(first + 1,
                              second == std::string::npos ? std::string::npos : second - first - 1);
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!valid_id(candidate)) return std::nullopt;
  return candidate;
}

// The key joins "v2:", the id and either the limit or "auto", e.g. "v2:<id>:720", so each quality
// of a video has its own cache entry.
std::optional<std::string> cache_key(std::string_view link, std::optional<std::uint16_t> limit) {
  auto id = video_id(link);
  if (!id) return std::nullopt;
  return "v2:" + *id + ":" + (limit ? std::to_string(*limit) : std::string("auto"));
}

// Asks for the best video plus best audio within the limit, falling back to the best single format
// under the same limit.
std::string format_selector(std::optional<std::uint16_t> limit) {
  if (!limit) return "bv*+ba/b";
  const std::string h = std::to_string(*limit);
  return "bv*[height<=" + h + "]+ba/b[height<=" + h + "]";
}

// Makes three passes over formats. The first finds the tallest height any format offers within the
// limit. The second finds the highest-abr https m4a audio-only track with an mp4a codec. The third
// finds the tallest, then highest-tbr, https mp4 video-only avc1 track within the limit.
std::optional<json::Value> compatible_tracks(const json::Value& document,
                                             std::optional<std::uint16_t> limit) {
  const json::Value* formats = member(document, "formats");
  if (!formats || !formats->is_array()) return std::nullopt;

  std::optional<std::uint64_t> best_height;
  for (const auto& format : *formats) {
    auto height = height_of(format);
    if (height && within(*height, limit) && (!best_height || *height > *best_height))
      best_height = height;
  }

  const json::Value* audio = nullptr;
  double audio_abr = 0;
  for (const auto& format : *formats) {
    if (!text_is(format, "protocol", "https") || !text_is(format, "ext", "m4a") ||
        !text_is(format, "vcodec", "none") || !text_starts(format, "acodec", "mp4a.")) {
      continue;
    }
    const double abr = rate_of(format, "abr");
    // The >= lets a later format win a tie on rate.
    if (!audio || abr >= audio_abr) {
      audio = &format;
      audio_abr = abr;
    }
  }
  if (!audio) return std::nullopt;

  const json::Value* video = nullptr;
  std::uint64_t video_height = 0;
  double video_tbr = 0;
  for (const auto& format : *formats) {
    auto height = height_of(format);
    if (!height || !within(*height, limit) || !text_is(format, "protocol", "https") ||
        !text_is(format, "ext", "mp4") || !text_is(format, "acodec", "none") ||
        !text_starts(format, "vcodec", "avc1.")) {
      continue;
    }
    const double tbr = rate_of(format, "tbr");
    if (!video || *height > video_height || (*height == video_height && tbr >= video_tbr)) {
      video = &format;
      video_height = *height;
      video_tbr = tbr;
    }
  }

  // Without a usable video, audio alone is returned only when no format within the limit has a
  // height. Otherwise the result is none, and resolved_info keeps the extractor's own
  // requested_formats.
  if (!video) {
    if (best_height) return std::nullopt;
    return json::Value::array({*audio});
  }
  // A compatible video below the best available height is refused, e.g. a 720 avc1 track when a
  // 1080 format exists. Refusing it keeps the extractor's pick rather than losing quality.
  if (best_height && video_height < *best_height) return std::nullopt;
  return json::Value::array({*video, *audio});
}

// Every requested format must carry a url whose expire parameter parses as an integer, and one
// failure makes the whole answer nullopt. The minimum is kept because the document is only usable
// while all its links are.
std::optional<std::int64_t> link_expiry(const json::Value& document) {
  const json::Value* requested = member(document, "requested_formats");
  if (!requested || !requested->is_array() || requested->empty()) return std::nullopt;
  std::optional<std::int64_t> earliest;
  for (const auto& format : *requested) {
    auto link = text_member(format, "url");
    if (!link) return std::nullopt;
    auto parsed = url::parse(*link);
    if (!parsed || !parsed->query) return std::nullopt;
    auto expire = fast::query_value(*parsed->query, "expire");
    if (!expire) return std::nullopt;
    auto value = parse_i64(*expire);
    if (!value) return std::nullopt;
    if (!earliest || *value < *earliest) earliest = value;
  }
  return earliest;
}

// An empty now falls back to wall_clock_seconds.
MediaLinks::MediaLinks(database::Database store, std::function<std::int64_t()> now)
    : store_(std::move(store)), now_(now ? std::move(now) : &wall_clock_seconds) {}

MediaLinks::~MediaLinks() {
  stop();
}

// Prunes entries whose mutex no caller still holds, then returns the live mutex for key or
// installs a new one. Because the map keeps weak pointers, a lock lives only while some resolution
// holds its shared_ptr.
std::shared_ptr<std::mutex> MediaLinks::key_lock(const std::string& key) {
  std::lock_guard lock(keys_mutex_);
  std::erase_if(keys_, [](const auto& entry) { return entry.second.expired(); });
  if (auto live = keys_[key].lock()) return live;
  auto fresh = std::make_shared<std::mutex>();
  keys_[key] = fresh;
  return fresh;
}

// A link without a video id has no key and is ignored; the store's result is discarded.
void MediaLinks::forget(std::string_view link, std::optional<std::uint16_t> limit) {
  if (auto key = cache_key(link, limit)) (void)store_.remove_media(*key);
}

ProcessResult<MediaResolution> MediaLinks::resolved_info(std::string_view link,
                                                         std::optional<std::uint16_t> limit) {
  const auto started = std::chrono::steady_clock::now();
  auto key = cache_key(link, limit);
  if (!key) return process_fail(ProcessError::message(std::string(kInvalidVideoUrl)));
  // cache_key succeeded, so video_id yields a value here.
  const std::string id = *video_id(link);

  // The per-key mutex is held through the cache lookup, the extractor run and the save. A second
  // caller for the same key therefore waits and then finds the saved entry.
  auto lock = key_lock(*key);
  std::lock_guard held(*lock);
  // Checked after the possibly long wait for the lock, so a cut cancelled while queued never
  // starts the tool.
  if (cancellation::current().cancelled()) return process_fail(ProcessError::cancelled());

  const std::int64_t now = now_();
  auto cached = store_.media(*key, now);
  // A store error fails the call; an empty optional is a miss.
  if (!cached) return process_fail(ProcessError::failed(cached.error()));
  if (*cached) {
    logger::write("Video " + id + ": media links ready in " +
                  logger::elapsed(elapsed::millis_since(started)) + " (cached)");
    return MediaResolution{.info = std::move(**cached), .cached = true};
  }

  logger::write("Video " + id + ": resolving media links");
  tool_runtime::Command cmd = command(cookies_);
  cmd.add({"--dump-single-json", "--skip-download", "--format", format_selector(limit),
           std::string(link)});
  auto output = cancellation::output(cmd);
  if (!output) return process_fail(output.error());
  if (!output->status.success()) {
    return process_fail(download_failure(text::decode_lossy(output->err)));
  }
  // Parsing is asked not to throw; bad output becomes a discarded value, checked next.
  json::Value document = json::Value::parse(output->out, nullptr, false);
  if (document.is_discarded())
    return process_fail(ProcessError::failed("Invalid extractor metadata"));

  if (auto tracks = compatible_tracks(document, limit))
    document["requested_formats"] = std::move(*tracks);
  // A missing expiry counts as now, which always falls inside the margin, so the document is
  // returned uncached. With now = 1000, an expiry of 1120 is not cached but 1121 is.
  const std::int64_t expiry = link_expiry(document).value_or(now);
  if (expiry <= now + kLinkMarginSeconds) {
    logger::write("video=" + id + " media links resolved but could not be cached");
    return MediaResolution{.info = std::move(document), .cached = false};
  }
  // The new path returns the trimmed cache value, the same shape a cached hit returns.
  json::Value value = cache_value(document);
  if (auto saved = store_.save_media(*key, value, now, expiry); !saved) {
    return process_fail(ProcessError::failed(saved.error()));
  }
  logger::write("Video " + id + ": media links ready in " +
                logger::elapsed(elapsed::millis_since(started)) + " (new)");
  return MediaResolution{.info = std::move(value), .cached = false};
}

// Links without an id are dropped before counting. fetch_add reserves a slot first, and if 4 were
// already taken the slot is given back, so racing callers never push the count past 4 running.
void MediaLinks::prefetch(std::string link, std::optional<std::uint16_t> limit) {
  if (!video_id(link)) return;
  if (in_flight_.fetch_add(1) >= kPrefetchesInFlight) {
    in_flight_.fetch_sub(1);
    return;
  }
  const bool started = warmups_.start([this, link = std::move(link), limit] {
    // Finished gives the slot back when the thread's lambda ends, by return or by exception.
    struct Finished {
      std::atomic<int>& in_flight;
      ~Finished() { in_flight.fetch_sub(1); }
    } finished{in_flight_};
    // Runs under the shared warmups_cancel_, so stop() cancels every warm-up's tool at once.
    warmups_cancel_.enter([&] { warm_up(link, limit); });
  });
  // No thread (or stopping): no warm-up; the cut resolves when it runs.
  if (!started) in_flight_.fetch_sub(1);
}

// Returns on success or cancellation. Otherwise it logs, pauses 2 s after attempt 1 and 4 s after
// attempt 2, and returns early when warmups_.pause reports false.
void MediaLinks::warm_up(const std::string& link, std::optional<std::uint16_t> limit) {
  for (int attempt = 1; attempt <= kPrefetchAttempts; ++attempt) {
    auto resolved = resolved_info(link, limit);
    if (resolved || resolved.error().is_cancelled()) return;
    logger::write("Media prefetch attempt " + std::to_string(attempt) +
                  " failed: " + resolved.error().display());
    if (attempt < kPrefetchAttempts && !warmups_.pause(std::chrono::seconds(2 * attempt))) return;
  }
}

int MediaLinks::prefetches_in_flight() const {
  return in_flight_.load();
}

// Cancelling comes before the join, so running tools are ended and stop() does not wait out their
// work.
void MediaLinks::stop() {
  warmups_cancel_.set_shutdown();
  (void)warmups_cancel_.cancel();
  warmups_.stop();
}

}  // namespace processor::youtube
