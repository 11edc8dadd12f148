// The YouTube acquire: resolve, fetch only the needed bytes, and try once more
// after a refusal of the cached links or a passing network failure.
#include "processor/youtube/acquire.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "processor/fast/download.h"
#include "processor/youtube/resolver.h"
#include "store/base/elapsed.h"
#include "store/logger.h"

namespace processor::youtube {
namespace {

// Two tries in total, so at most one retry.
constexpr int kAttempts = 2;
constexpr auto kPauseBetweenAttempts = std::chrono::seconds(1);

// Clamps at the largest value instead of wrapping around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

// Besides a network fault, a transfer that broke off (EIO, an aborted or
// dropped connection, a machine off the network) is worth one more try; a full
// disk is not: it stays full however often the server is asked.
bool worth_another_attempt(const ProcessError& error) {
  switch (error.kind()) {
    case ErrorKind::Network:
    case ErrorKind::LinksRefused:
    case ErrorKind::Incomplete:
      return true;
    case ErrorKind::Io:
      return error.network_fault() || error.os_error() == EIO || error.os_error() == ECONNABORTED ||
             error.os_error() == ENETRESET || error.os_error() == ENONET;
    default:
      return false;
  }
}

ProcessResult<RawClip> acquire(MediaLinks& links, const models::CaptureBatch& batch,
                               const models::ClipRange& range,
                               const std::filesystem::path& work_folder,
                               std::optional<std::uint16_t> quality_height,
                               const ProgressFn& progress, const MethodCallback& method) {
  const auto* source = batch.source.youtube();
  // Refused before any progress is reported.
  if (!source) return process_fail(ProcessError::failed(std::string(kInvalidVideoUrl)));
  const std::string& link = source->url;
  progress(models::JobStage::Preparing, std::nullopt, std::nullopt, std::nullopt);

  // Resolution time adds up over attempts and is reported whether the clip succeeds or fails.
  std::uint64_t resolution_ms = 0;
  bool cached = false;
  for (int attempt = 1;; ++attempt) {
    const auto resolve_started = std::chrono::steady_clock::now();
    auto resolution = links.resolved_info(link, quality_height);
    resolution_ms = saturating_add(resolution_ms, elapsed::millis_since(resolve_started));
    // Both branches below overwrite this initial value.
    ProcessResult<fast::FastResult> result = process_fail(ProcessError::cancelled());
    if (resolution) {
      // A failed resolution leaves the previous attempt's cached flag in place.
      cached = resolution->cached;
      result = range.media_kind == models::MediaKind::Audio
                   ? fast::download_audio(*resolution, range, work_folder, progress)
                   : fast::download(*resolution, range, work_folder, progress);
    } else {
      result = process_fail(resolution.error());
    }
    // 0 on the first attempt, 1 on the retry.
    const auto retries = static_cast<std::uint32_t>(attempt - 1);
    if (result) {
      method(range.id, result->method, result->bytes, result->download_ms, retries, resolution_ms,
             cached);
      return RawClip{result->path, std::move(result->probe)};
    }
    // Cancellation ends at once, with no log line, no method report and no retry.
    if (result.error().is_cancelled()) return process_fail(result.error());

    const std::string text = result.error().display();
    logger::write("Clip " + range.id + ": fast download unavailable (attempt " +
                  std::to_string(attempt) + ") \u2014 " + text);
    // A failed attempt is still reported, with zero bytes and zero download time, under a label
    // built from the error text.
    method(range.id, fast_path_unavailable_label(text), 0, 0, retries, resolution_ms, cached);
    const bool refused = result.error().kind() == ErrorKind::LinksRefused;
    // Refused links are forgotten even on the last attempt, so the next resolved_info call
    // resolves them anew.
    if (refused) links.forget(link, quality_height);
    if (attempt >= kAttempts || !worth_another_attempt(result.error()))
      return process_fail(result.error());
    // A refusal retries without showing the Waiting stage, but both kinds pause before the retry.
    if (!refused) progress(models::JobStage::Waiting, std::nullopt, std::nullopt, std::nullopt);
    std::this_thread::sleep_for(kPauseBetweenAttempts);
  }
}

}  // namespace processor::youtube
