#pragma once
// The exact cut of a local media file: one re-encoding ffmpeg pass that
// produces the final container and codecs at once.
#include <filesystem>
#include <string>
#include <vector>

#include "store/models.h"

namespace processor::local {

// The ffmpeg arguments, in order, ending with the output path.
std::vector<std::string> build_exact_local_cut_args(const models::ClipRange& range,
                                                    const std::filesystem::path& input,
                                                    const std::filesystem::path& output);

// "{rangeId}-{startMs}.{mp4|mp3}": the cut's work file in the staging folder.
std::string work_file_name(const models::ClipRange& range);

}  // namespace processor::local
