/*
 * Builds the ffmpeg arguments for an exact, re-encoding cut of a local file, and names its work
 * file from the range's ID and start.
 */
#include "processor/local.h"

#include <cstdio>

#include "store/base/utf8.h"

namespace processor::local {
namespace {

// Milliseconds as seconds with three decimals, e.g. 83500 gives "83.500".
std::string seconds_text(std::uint64_t ms) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(ms) / 1000.0);
  return buffer;
}

}  // namespace

std::vector<std::string> build_exact_local_cut_args(const models::ClipRange& range,
                                                    const std::filesystem::path& input,
                                                    const std::filesystem::path& output) {
  // -ss before -i seeks in the input; -t is the cut's length, end minus start; these -threads 2
  // bound decoding.
  std::vector<std::string> args{"-y",
                                "-v",
                                "error",
                                "-ss",
                                seconds_text(range.start_ms),
                                "-threads",
                                "2",
                                "-i",
                                text::decode_lossy(input.string()),
                                "-t",
                                seconds_text(range.end_ms - range.start_ms)};
  if (range.media_kind == models::MediaKind::Audio) {
    args.insert(args.end(), {"-vn", "-c:a", "libmp3lame", "-q:a", "0"});
  } else {
    // +faststart puts the MP4 index at the front of the file.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-threads",
                             "2", "-c:a", "aac", "-movflags", "+faststart"});
  }
  args.push_back(text::decode_lossy(output.string()));
  return args;
}

std::string work_file_name(const models::ClipRange& range) {
  // E.g. ID "abc", start 1500 ms, video: "abc-1500.mp4".
  return range.id + "-" + std::to_string(range.start_ms) +
         (range.media_kind == models::MediaKind::Audio ? ".mp3" : ".mp4");
}

}  // namespace processor::local
