#pragma once
// Downloads, for one stream, only the segments that overlap a cut: the
// stream's init segment followed by the contiguous span of chosen segments.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "processor/error.h"
#include "processor/fast/media_client.h"
#include "store/base/json.h"
#include "store/models.h"

namespace processor::fast {

inline constexpr std::uint64_t CHUNK_SIZE = 4'000'000;
inline constexpr std::uint64_t CUT_MARGIN_MS = 6'000;

// (bytes done, bytes total).
using ProgressSink = std::function<void(std::uint64_t, std::uint64_t)>;

// The stream's total size: `filesize`, else the link's `clen`; none when open.
std::optional<std::uint64_t> stream_length(const json::Value& format);

// Bytes fetched from the network for this track, or the failure. Chunk threads
// run under the calling thread's Cancellation, so a cancel stops the remaining
// requests.
ProcessResult<std::uint64_t> track(const MediaClient& client, const json::Value& format,
                                   const models::ClipRange& cut,
                                   const std::filesystem::path& output,
                                   const ProgressSink& progress);

}  // namespace processor::fast
