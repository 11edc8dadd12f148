#pragma once
// Preview images of clip files, made with ffmpeg into the preview cache under
// a key of the file's version: a storyboard sheet of twelve frames for hover
// scrubbing, and the drag image (one small frame, else the file's icon).
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/file_icon.h"
#include "store/base/result.h"
#include "tool_runtime/child_process.h"

namespace preview {

// Storyboards are made one at a time, cache look-ups included; local drag
// thumbnails and the writing of downloaded thumbnails likewise. The
// application holds one and hands it to every maker.
struct CacheLocks {
  std::mutex storyboards;
  std::mutex drag_thumbnails;
};

// The preview cache: <cache folder>/Mivra.
std::filesystem::path cache_dir();

// The storyboard image (1024 × 432, 4 × 3 cells of 256 × 144) of a clip file.
// Its tools end with `tools`.
Result<std::string> storyboard(const std::string& path, CacheLocks& locks,
                               tool_runtime::Stop& tools);

// One frame within 160 × 90, else the file's icon as a 64 × 64 PNG. Its tool
// ends with `tools`.
Result<std::string> drag_thumbnail(const std::string& path, platform::FileIcon& icons,
                                   CacheLocks& locks, tool_runtime::Stop& tools);

// 12 frames over the clip: the rate as the shortest decimal that reads back
// the same, without exponent ("1.2" for 10 s, "4" for 3 s).
std::string storyboard_rate(double duration);

}  // namespace preview
