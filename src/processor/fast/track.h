#pragma once
// Downloads, for one stream, only the segments that overlap a cut: the
// stream's init segment followed by the contiguous span of chosen segments.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "processor/error.h"
#include "processor/fast/media_client.h"
#include "processor/fast/plan.h"
#include "store/base/json.h"
#include "store/models.h"

namespace processor::fast {

// (bytes done, bytes total).
using ProgressSink = std::function<void(std::uint64_t, std::uint64_t)>;

// The stream's total size: `filesize`, else the link's `clen`; none when open.
std::optional<std::uint64_t> stream_length(const json::Value& format);

// One downloaded track piece.
struct TrackPiece {
  std::uint64_t bytes = 0;    // fetched from the network: probes, index windows, span
  bool stream_start = false;  // the piece begins with the stream's first fragment
};

// Downloads the piece of one track a cut needs into `output`. Chunk threads run
// under the calling thread's Cancellation, so a cancel stops the remaining
// requests.
ProcessResult<TrackPiece> track_piece(const MediaClient& client, const json::Value& format,
                                      const models::ClipRange& cut,
                                      const std::filesystem::path& output,
                                      const ProgressSink& progress);

// The same, answering the bytes fetched.
ProcessResult<std::uint64_t> track(const MediaClient& client, const json::Value& format,
                                   const models::ClipRange& cut,
                                   const std::filesystem::path& output,
                                   const ProgressSink& progress);

}  // namespace processor::fast
