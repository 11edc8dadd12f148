#pragma once
// The fast download of one YouTube cut: only the needed segments of the chosen
// tracks, measured and cut exactly with ffmpeg.
#include <cstdint>
#include <filesystem>
#include <string>

#include "processor/callbacks.h"
#include "processor/clip_probe.h"
#include "processor/error.h"
#include "processor/youtube/resolver.h"
#include "store/base/json.h"
#include "store/models.h"

namespace processor::fast {

struct FastResult {
  std::filesystem::path path;
  const char* method = "";
  std::uint64_t bytes = 0;        // all tracks, probes and index windows
  std::uint64_t download_ms = 0;  // the track downloads only
  ClipProbe probe;                // of `path`, run once to check its length
};

// Video cut: video and audio tracks in parallel, then stream copy or exact encode.
ProcessResult<FastResult> download(const youtube::MediaResolution& resolution,
                                   const models::ClipRange& cut,
                                   const std::filesystem::path& work_folder,
                                   const ProgressFn& progress);

// Audio cut: the audio track alone, converted to an MP3 of the cut's length.
ProcessResult<FastResult> download_audio(const youtube::MediaResolution& resolution,
                                         const models::ClipRange& cut,
                                         const std::filesystem::path& work_folder,
                                         const ProgressFn& progress);

// The audio-only format both paths use, or null.
const json::Value* selected_audio(const json::Value& info);

// The container start time of a downloaded piece, in seconds.
ProcessResult<double> start_time(const std::filesystem::path& file);

// Whether the video can be stream-copied.
bool video_passthrough(std::string_view codec, bool hardware_av1);

}  // namespace processor::fast
