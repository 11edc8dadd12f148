#pragma once
// The last step of one cut: the raw clip gets its final name and format inside
// the batch's stage folder. Video is moved as it is; audio becomes MP3.
#include <filesystem>

#include "processor/callbacks.h"
#include "processor/error.h"
#include "store/models.h"

namespace processor::transform {

// The clip's file name for this batch and range.
std::string clip_name(const models::CaptureBatch& batch, const models::ClipRange& range);

// Whether `apply` moves the raw clip as it is (else it converts it to MP3).
bool moves_as_is(const models::ClipRange& range, const std::filesystem::path& raw_clip);

ProcessResult<std::filesystem::path> apply(const models::CaptureBatch& batch,
                                           const models::ClipRange& range,
                                           const std::filesystem::path& raw_clip,
                                           const std::filesystem::path& destination_folder,
                                           const ProgressFn& progress);

}  // namespace processor::transform
