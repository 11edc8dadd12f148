// Stands in for the YouTube acquire in a build that does not have it yet.
#include "processor/youtube_acquire.h"

namespace processor::youtube {

ProcessResult<std::filesystem::path> download(const models::CaptureBatch&, const models::ClipRange&,
                                              const std::filesystem::path&,
                                              std::optional<std::uint16_t>, const ProgressFn&,
                                              const MethodCallback&) {
  return process_fail(ProcessError::failed("YouTube cuts are not available in this build"));
}

}  // namespace processor::youtube
