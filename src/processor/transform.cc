/*
 * Turns a cut's raw clip into its final, named clip inside the stage folder. `clip_name` picks the
 * name and `available_path` picks a free path for it; `apply` then either renames the raw clip
 * there or has ffmpeg encode its audio to MP3 at that path.
 */
#include "processor/transform.h"

#include <system_error>

#include "processor/job_tools.h"
#include "processor/naming.h"
#include "tool_runtime/tools.h"

namespace processor::transform {
namespace {

std::string_view extension_for(models::MediaKind kind) {
  return kind == models::MediaKind::Audio ? "mp3" : "mp4";
}

}  // namespace

std::string clip_name(const models::CaptureBatch& batch, const models::ClipRange& range) {
  const auto ext = std::string(extension_for(range.media_kind));
  // Combined batches and single cuts carry the source's name, e.g. "Talk-from-5-to-1:05.mp4" for
  // 5000 to 65000 ms; separate clips of several cuts are named by time only, as
  // "00-05-to-01-05.mp4", since their folder carries the source's name.
  if (batch.output_mode == models::BatchOutput::Combined || batch.ranges.size() < 2) {
    return source_name(batch) + "-from-" + filename_timestamp(range.start_ms) + "-to-" +
           filename_timestamp(range.end_ms) + "." + ext;
  }
  return compact_timestamp(range.start_ms) + "-to-" + compact_timestamp(range.end_ms) + "." + ext;
}

bool moves_as_is(const models::ClipRange& range, const std::filesystem::path& raw_clip) {
  // Video is always moved as it is; audio is moved only when its extension is exactly ".mp3", so
  // any other extension, ".MP3" included, is converted.
  return range.media_kind != models::MediaKind::Audio || raw_clip.extension() == ".mp3";
}

ProcessResult<std::filesystem::path> apply(const models::CaptureBatch& batch,
                                           const models::ClipRange& range,
                                           const std::filesystem::path& raw_clip,
                                           const std::filesystem::path& destination_folder,
                                           const ProgressFn& progress) {
  const auto destination = available_path(destination_folder, clip_name(batch, range));
  if (!moves_as_is(range, raw_clip)) {
    tool_runtime::Command command{tool_runtime::tool("ffmpeg").string(), {}};
    command.add({"-y", "-v", "error", "-i", raw_clip.string(), "-vn", "-c:a", "libmp3lame", "-q:a",
                 "0", destination.string()});
    auto converted =
        job_tools::run_ffmpeg_progress(command, range.end_ms - range.start_ms, progress);
    if (!converted) {
      std::error_code ignored;
      // A failed conversion leaves no partial clip under the chosen name.
      std::filesystem::remove(destination, ignored);
      return process_fail(converted.error());
    }
    return destination;
  }
  std::error_code ec;
  std::filesystem::rename(raw_clip, destination, ec);
  if (ec) return process_fail(ProcessError::io(ec));
  // Nothing is re-encoded, so the cut is reported as finished at once.
  if (progress) progress(models::JobStage::Processing, 100, std::nullopt, std::nullopt);
  return destination;
}

}  // namespace processor::transform
