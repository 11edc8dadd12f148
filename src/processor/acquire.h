#pragma once
// The raw media of one cut, left as a file in the job's staging folder.
#include <filesystem>

#include "processor/callbacks.h"
#include "processor/error.h"
#include "store/models.h"

namespace processor {

// Local sources are cut with ffmpeg here; YouTube sources go to the YouTube
// acquire (the method callback is only for that one).
ProcessResult<std::filesystem::path> acquire(const models::CaptureBatch& batch,
                                             const models::ClipRange& range,
                                             const std::filesystem::path& staging_folder,
                                             const ProgressFn& progress,
                                             const MethodCallback& method);

}  // namespace processor
