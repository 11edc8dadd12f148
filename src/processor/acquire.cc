/*
 * Produces one cut's raw clip. YouTube sources go to the YouTube acquire with the batch's quality
 * height. Local sources are cut by ffmpeg into the staging folder under
 * local::work_file_name(range), with progress measured against the range's length in milliseconds.
 */
#include "processor/acquire.h"

#include <system_error>

#include "processor/job_tools.h"
#include "processor/local.h"
#include "processor/youtube/acquire.h"
#include "tool_runtime/tools.h"

namespace processor {

ProcessResult<RawClip> acquire(const models::CaptureBatch& batch, const models::ClipRange& range,
                               const std::filesystem::path& staging_folder,
                               const ProgressFn& progress, const MethodCallback& method,
                               const AcquireContext& context) {
  const auto* source = batch.source.local();
  if (!source) {
    // Without media links, a YouTube cut fails at once.
    if (!context.media_links)
      return process_fail(ProcessError::failed("Media cache is unavailable"));
    return youtube::acquire(*context.media_links, batch, range, staging_folder,
                            batch.preset.quality_height, progress, method);
  }
  // ffmpeg reads "name:..." as a protocol; absolute paths never look like one.
  std::error_code ec;
  const auto input = std::filesystem::absolute(source->path, ec);
  if (ec) return process_fail(ProcessError::io(ec));
  const auto output = std::filesystem::absolute(staging_folder, ec) / local::work_file_name(range);
  if (ec) return process_fail(ProcessError::io(ec));

  tool_runtime::Command command{tool_runtime::tool("ffmpeg").string(),
                                local::build_exact_local_cut_args(range, input, output)};
  auto cut = job_tools::run_ffmpeg_progress(command, range.end_ms - range.start_ms, progress);
  if (!cut) return process_fail(cut.error());
  // No probe is run on a local cut, so the raw clip carries none.
  return RawClip{output, std::nullopt};
}

}  // namespace processor
