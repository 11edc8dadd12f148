#pragma once
// The raw clip of one YouTube cut, fetched by byte range and cut in the work
// folder by the fast download (processor::fast).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "processor/acquire.h"
#include "processor/callbacks.h"
#include "processor/error.h"
#include "store/models.h"

namespace processor::youtube {

class MediaLinks;

// `batch.source` must be a YouTube source. Blocking; runs on the cut's thread
// with the job's Cancellation entered.
ProcessResult<RawClip> acquire(MediaLinks& links, const models::CaptureBatch& batch,
                               const models::ClipRange& range,
                               const std::filesystem::path& work_folder,
                               std::optional<std::uint16_t> quality_height,
                               const ProgressFn& progress, const MethodCallback& method);

// Whether a failed attempt is worth a second one right away: the network
// faltered, the links were refused (they are resolved anew), or a transfer
// broke off or ended short. Decided on the kind, never the sentence.
bool worth_another_attempt(const ProcessError& error);

}  // namespace processor::youtube
