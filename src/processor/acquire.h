#pragma once
// The raw media of one cut, left as a file in the job's staging folder.
#include <filesystem>
#include <optional>

#include "processor/callbacks.h"
#include "processor/clip_probe.h"
#include "processor/error.h"
#include "store/models.h"

namespace processor {

namespace youtube {
class MediaLinks;
}

// What an acquire reaches beyond its request: the YouTube media links (none:
// a YouTube source cannot be acquired).
struct AcquireContext {
  youtube::MediaLinks* media_links = nullptr;
};

// A cut's raw clip, with the probe of it when the step that made it ran one.
struct RawClip {
  std::filesystem::path path;
  std::optional<ClipProbe> probe;
};

// Local sources are cut with ffmpeg here; YouTube sources go to the YouTube
// acquire (the method callback is only for that one).
ProcessResult<RawClip> acquire(const models::CaptureBatch& batch, const models::ClipRange& range,
                               const std::filesystem::path& staging_folder,
                               const ProgressFn& progress, const MethodCallback& method,
                               const AcquireContext& context);

}  // namespace processor
