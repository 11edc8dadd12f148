/*
 * Two preview answers for the interface. draggable_artifact first confirms through the job queue
 * that the path is a recorded artifact of that job, resolves it, and picks the drag image: the
 * cached YouTube thumbnail when the job's source yields a video id, else an image made from the
 * file. source_preview checks the source with the same batch rules as a real capture, then
 * measures a local file with the probe tool or reads the YouTube metadata document, which
 * preview_of_metadata turns into title, length and link.
 */
#include "library/previews.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "library/path_rules.h"
#include "preview/images.h"
#include "preview/youtube_thumbnail.h"
#include "processor/validate.h"
#include "processor/youtube/command.h"
#include "processor/youtube/resolver.h"
#include "store/base/files.h"
#include "store/base/utf8.h"
#include "tool_runtime/probe.h"

namespace library {
namespace {

// Titles are cut to this many characters by text::truncate_chars.
constexpr std::size_t kTitleChars = 200;

}  // namespace

json::Ordered to_ordered(const DragArtifact& drag) {
  json::Ordered out = json::Ordered::object();
  out["path"] = drag.path;
  out["iconPath"] = drag.icon_path;
  return out;
}

json::Ordered to_ordered(const Preview& preview) {
  json::Ordered out = json::Ordered::object();
  out["title"] = preview.title;
  out["duration"] = preview.duration;
  out["url"] = preview.url;
  return out;
}

Result<DragArtifact> draggable_artifact(const jobs::JobQueue& queue, platform::FileIcon& icons,
                                        preview::CacheLocks& locks, tool_runtime::Stop& tools,
                                        std::uint64_t job_id, const std::string& path) {
  auto list = queue.list();
  if (!list) return fail(list.error());
  if (auto owned = owned_artifact(*list, job_id, path); !owned) return fail(owned.error());
  const models::JobRecord* job = nullptr;
  // The loop does not break, so with repeated ids the last matching record decides the source.
  for (const auto& candidate : *list) {
    if (candidate.id == job_id) job = &candidate;
  }
  if (!job) return fail(std::string(kNotInLibrary));
  // The canonical path is what the drag carries and what the file-based image is made from.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail("File not found");
  DragArtifact drag{resolved.get(), {}};

  std::optional<std::string> thumbnail;
  if (const auto* youtube = job->batch.source.youtube()) {
    if (const auto id = processor::youtube::video_id(youtube->url)) {
      thumbnail = preview::youtube_drag_thumbnail(*id, locks);
    }
  }
  // A YouTube job without a cached thumbnail, or whose link yields no video id, falls back to the
  // file-based image, whose failure fails the whole answer.
  if (thumbnail) {
    drag.icon_path = std::move(*thumbnail);
  } else {
    auto image = preview::drag_thumbnail(drag.path, icons, locks, tools);
    if (!image) return fail(image.error());
    drag.icon_path = std::move(*image);
  }
  return drag;
}

Result<Preview> preview_of_metadata(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed) return fail(parsed.error());
  Preview preview;
  const json::Node* title = parsed->is_object() ? parsed->find("title") : nullptr;
  // A missing or non-string title, or a document that is not an object, gets the fixed default
  // title instead of failing.
  preview.title = title && title->is_string() ? title->text : "YouTube clip";
  preview.title = text::truncate_chars(preview.title, kTitleChars);
  const json::Node* duration = parsed->is_object() ? parsed->find("duration") : nullptr;
  // Metadata without a numeric duration, or with a number read_f64 cannot read, is reported as a
  // live stream; besides bad JSON this is the only failure.
  if (!duration || duration->kind != json::Node::Kind::Number) {
    return fail("Live streams are not supported");
  }
  auto seconds = json::read_f64(*duration);
  if (!seconds) return fail("Live streams are not supported");
  preview.duration = *seconds;
  const json::Node* url = parsed->is_object() ? parsed->find("url") : nullptr;
  // A missing link is left empty.
  preview.url = url && url->is_string() ? url->text : "";
  return preview;
}

Result<Preview> source_preview(const models::Source& source,
                               const processor::youtube::CookieBrowser& cookies,
                               tool_runtime::Stop& tools) {
  // A one-range batch from 0 to 1 second with a placeholder request id exists only so
  // validate_batch applies the real capture rules to the source.
  models::CaptureBatch batch;
  batch.request_id = "preview";
  batch.capture_origin = "desktop";
  batch.source = source;
  batch.output_mode = models::BatchOutput::Separate;
  batch.ranges.push_back({"preview", 0, 1, models::MediaKind::Video});
  if (auto valid = processor::validate_batch(batch); !valid) return fail(valid.error().display());

  if (const auto* local = source.local()) {
    // ffprobe on a FIFO would never end.
    struct stat st {};
    if (::stat(local->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(tool_runtime::probe::unplayable_video());
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(local->path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return fail(tool_runtime::probe::unplayable_video());
    // The probe runs on the resolved path, while the answer keeps the source's own path text as
    // its url.
    auto seconds = tool_runtime::probe::duration(resolved.get(), &tools);
    if (!seconds) return fail(seconds.error());
    return Preview{local->title, *seconds, local->path};
  }

  auto command = processor::youtube::command(cookies);
  // --ignore-no-formats-error lets the metadata come back even when no downloadable format is
  // listed, leaving the decision to the duration check.
  command.add({"--dump-single-json", "--skip-download", "--ignore-no-formats-error",
               source.youtube()->url});
  auto ran = tool_runtime::capture(command, &tools);
  if (!ran) return fail(files::error_text(ran.error()));
  // A tool that ran but exited unsuccessfully has its error output turned into a message by
  // download_error.
  if (!ran->status.success()) {
    return fail(std::string(processor::youtube::download_error(text::decode_lossy(ran->err))));
  }
  return preview_of_metadata(ran->out);
}

}  // namespace library
