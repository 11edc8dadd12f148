/*
 * Makes and caches preview images of clip files. Each maker first turns the file into a cache key
 * and a canonical path through source_of. It then takes its own mutex from CacheLocks and answers
 * a cached image if there is one. Otherwise it runs ffmpeg into a ".part.jpg" beside the target
 * and renames that over the final name, so a cached name only ever holds a finished image. When
 * ffmpeg cannot make an image, the storyboard fails with a fixed sentence and the drag thumbnail
 * falls back to the file's icon.
 */
#include "preview/images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "preview/key.h"
#include "store/base/files.h"
#include "store/base/paths.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/probe.h"
#include "tool_runtime/tools.h"

namespace preview {
namespace {

constexpr std::string_view kUnavailable = "Storyboard unavailable";

struct Source {
  std::string key;
  bool regular = false;
  std::string tool_path;  // canonical and absolute, for the tools
};

// The file's status (links followed) and key. Tools only ever get a regular
// file's absolute path: a FIFO would hang ffmpeg under its lock, and a text
// such as "concat:..." or "-..." would be read as something else.
Result<Source> source_of(const std::string& path) {
  struct stat st {};
  // A NUL would cut the path short at c_str(), so stat and realpath would look at a different file
  // than the one the key describes.
  if (path.find('\0') != std::string::npos) return fail(files::error_text(EINVAL));
  if (::stat(path.c_str(), &st) != 0) return fail(files::error_text(errno));
  Source source;
  // The key comes from the path as given, not the resolved one, so two links to one file get
  // separate cache entries.
  source.key = file_key(path, st);
  source.regular = S_ISREG(st.st_mode);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  // When the path cannot be resolved there is no tool path, so the file counts as not regular and
  // ffmpeg is never run on it.
  if (!resolved) {
    source.regular = false;
  } else {
    source.tool_path = resolved.get();
  }
  return source;
}

Result<std::filesystem::path> cache_folder(const char* name) {
  const std::filesystem::path folder = cache_dir() / name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(files::error_text(ec.value()));
  return folder;
}

bool is_regular(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<tool_runtime::Output> run_ffmpeg(const std::string& input, const std::string& filter,
                                        const std::filesystem::path& output,
                                        tool_runtime::Stop& tools) {
  auto command = tool_runtime::background_command(tool_runtime::tool("ffmpeg"));
  // -y overwrites a leftover part file, -an drops audio, and -frames:v 1 writes one image. With
  // the storyboard's tile filter, that one image is the whole 4 × 3 sheet.
  command.add({"-y", "-v", "error", "-threads", "2", "-i", input, "-an", "-vf", filter, "-frames:v",
               "1", "-q:v", "4", output.string()});
  auto ran = tool_runtime::capture(command, &tools);
  if (!ran) return fail(files::error_text(ran.error()));
  return std::move(*ran);
}

Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Source and target sit in one folder, so rename replaces the final name in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(files::error_text(errno));
  return {};
}

}  // namespace

std::filesystem::path cache_dir() {
  return paths::cache_dir();
}

std::string storyboard_rate(double duration) {
  // A tiny rate written in fixed notation can run to hundreds of digits, and 400 bytes hold the
  // shortest form of any double. Example: a duration of 8 s gives 12 / 8, written "1.5".
  char text[400];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, 12.0 / duration, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(text, end);
}

Result<std::string> storyboard(const std::string& path, CacheLocks& locks,
                               tool_runtime::Stop& tools) {
  auto source = source_of(path);
  if (!source) return fail(source.error());
  auto folder = cache_folder("storyboards");
  if (!folder) return fail(folder.error());
  const std::filesystem::path image = *folder / (source->key + ".jpg");
  const std::filesystem::path part = *folder / (source->key + ".part.jpg");

  // The lock is held across the cache check and the generation, so two requests for one file never
  // both run ffmpeg or rename over each other.
  std::lock_guard lock(locks.storyboards);
  // A cached sheet is answered before the regular-file check, so it is used for as long as the key
  // still matches.
  if (is_regular(image)) return image.string();
  if (!source->regular) return fail(std::string(kUnavailable));
  auto seconds = tool_runtime::probe::duration(source->tool_path, &tools);
  if (!seconds) return fail(seconds.error());
  // Sampling at 12 / duration frames per second gives about twelve frames. Each frame is fitted
  // into 256 × 144 and centred with padding, and tile=4x3 lays the frames out into one sheet.
  const std::string filter = "fps=" + storyboard_rate(*seconds) +
                             ":start_time=0,scale=256:144:force_original_aspect_ratio=decrease,"
                             "pad=256:144:(ow-iw)/2:(oh-ih)/2,tile=4x3";
  auto ran = run_ffmpeg(source->tool_path, filter, part, tools);
  if (!ran) return fail(ran.error());
  if (!ran->status.success()) {
    ::unlink(part.c_str());
    return fail(std::string(kUnavailable));
  }
  if (auto moved = rename_into_place(part, image); !moved) return fail(moved.error());
  return image.string();
}

Result<std::string> drag_thumbnail(const std::string& path, platform::FileIcon& icons,
                                   CacheLocks& locks, tool_runtime::Stop& tools) {
  auto source = source_of(path);
  if (!source) return fail(source.error());
  auto folder = cache_folder("drag-thumbnails");
  if (!folder) return fail(folder.error());
  const std::filesystem::path frame = *folder / (source->key + ".jpg");
  const std::filesystem::path icon = *folder / (source->key + ".icon.png");
  const std::filesystem::path part = *folder / (source->key + ".part.jpg");

  std::lock_guard lock(locks.drag_thumbnails);
  // An icon made earlier wins over a frame. Either one ends the search without running ffmpeg.
  if (is_regular(icon)) return icon.string();
  if (is_regular(frame)) return frame.string();
  if (source->regular) {
    auto ran = run_ffmpeg(source->tool_path, "scale=160:90:force_original_aspect_ratio=decrease",
                          part, tools);
    if (!ran) return fail(ran.error());
    // Success needs both a clean exit and a regular part file. Anything else drops the part and
    // falls through to the icon.
    if (ran->status.success() && is_regular(part)) {
      if (auto moved = rename_into_place(part, frame); !moved) return fail(moved.error());
      return frame.string();
    }
    ::unlink(part.c_str());
  }
  // The icon is drawn from the path as given, so it also serves files that are not regular or
  // could not be resolved.
  if (auto drawn = icons.render(path, icon); !drawn) return fail(drawn.error());
  return icon.string();
}

}  // namespace preview
