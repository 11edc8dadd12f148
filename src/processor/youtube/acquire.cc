// The YouTube acquire: resolve, fetch only the needed bytes, and try once more
// after a refusal of the cached links or a passing network failure.
#include "processor/youtube/acquire.h"

#include <chrono>
#include <limits>
#include <thread>

#include "processor/fast/download.h"
#include "processor/youtube/command.h"
#include "processor/youtube/resolver.h"
#include "store/base/elapsed.h"
#include "store/database.h"
#include "store/logger.h"

namespace processor::youtube {
namespace {

constexpr int kAttempts = 2;
constexpr auto kPauseBetweenAttempts = std::chrono::seconds(1);

bool contains(const std::string& text, std::string_view phrase) {
  return text.find(phrase) != std::string::npos;
}

bool links_refused(const std::string& text) {
  return contains(text, "Media range HTTP 302") || contains(text, "Media range HTTP 403");
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

ProcessResult<RawClip> acquire(const models::CaptureBatch& batch, const models::ClipRange& range,
                               const std::filesystem::path& work_folder,
                               std::optional<std::uint16_t> quality_height,
                               const ProgressFn& progress, const MethodCallback& method) {
  const auto* source = batch.source.youtube();
  if (!source) return process_fail(ProcessError::failed("Use a valid YouTube video URL"));
  const std::string& link = source->url;
  progress(models::JobStage::Preparing, std::nullopt, std::nullopt, std::nullopt);

  std::uint64_t resolution_ms = 0;
  bool cached = false;
  for (int attempt = 1;; ++attempt) {
    const auto resolve_started = std::chrono::steady_clock::now();
    auto resolution = resolved_info(link, quality_height);
    resolution_ms = saturating_add(resolution_ms, elapsed::millis_since(resolve_started));
    ProcessResult<fast::FastResult> result = process_fail(ProcessError::cancelled());
    if (resolution) {
      cached = resolution->cached;
      result = range.media_kind == models::MediaKind::Audio
                   ? fast::download_audio(*resolution, range, work_folder, progress)
                   : fast::download(*resolution, range, work_folder, progress);
    } else {
      result = process_fail(resolution.error());
    }
    const auto retries = static_cast<std::uint32_t>(attempt - 1);
    if (result) {
      method(range.id, result->method, result->bytes, result->download_ms, retries, resolution_ms,
             cached);
      return RawClip{result->path, std::move(result->probe)};
    }
    if (result.error().is_cancelled()) return process_fail(result.error());

    const std::string text = result.error().display();
    logger::write("Clip " + range.id + ": fast download unavailable (attempt " +
                  std::to_string(attempt) + ") \u2014 " + text);
    method(range.id, "FAST-PATH-UNAVAILABLE:" + text, 0, 0, retries, resolution_ms, cached);
    const bool refused = links_refused(text);
    if (refused) {
      auto key = cache_key(link, quality_height);
      auto store = database::global();
      if (key && store) (void)store->remove_media(*key);
    }
    // A full disk stays full however often the server is asked.
    const bool again = !result.error().lacks_space() &&
                       (refused || transient(text) || contains(text, "Incomplete media range"));
    if (attempt >= kAttempts || !again) return process_fail(result.error());
    if (!refused) progress(models::JobStage::Waiting, std::nullopt, std::nullopt, std::nullopt);
    std::this_thread::sleep_for(kPauseBetweenAttempts);
  }
}

}  // namespace processor::youtube
