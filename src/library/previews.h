#pragma once
// The preview commands' bodies beyond the image cache: the drag-out image of a
// recorded clip and the title and length of a source before anything is cut.
#include <cstdint>
#include <string>

#include "jobs/job_queue.h"
#include "platform/file_icon.h"
#include "preview/images.h"
#include "store/base/result.h"
#include "store/models.h"

namespace library {

struct DragArtifact {
  std::string path;       // the clip, canonical
  std::string icon_path;  // the image under the pointer
};

struct Preview {
  std::string title;
  double duration = 0;
  std::string url;
};

json::Ordered to_ordered(const DragArtifact& drag);
json::Ordered to_ordered(const Preview& preview);

// The tools of both end with `tools`.
Result<DragArtifact> draggable_artifact(const jobs::JobQueue& queue, platform::FileIcon& icons,
                                        preview::CacheLocks& locks, tool_runtime::Stop& tools,
                                        std::uint64_t job_id, const std::string& path);

Result<Preview> source_preview(const models::Source& source,
                               const processor::youtube::CookieBrowser& cookies,
                               tool_runtime::Stop& tools);

// The Preview of yt-dlp's metadata document.
Result<Preview> preview_of_metadata(std::string_view document);

}  // namespace library
