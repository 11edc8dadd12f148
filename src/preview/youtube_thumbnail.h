#pragma once
// A YouTube video's thumbnail for drag images, downloaded once into the
// preview cache. Every failure is simply no thumbnail.
#include <optional>
#include <string>

#include "preview/images.h"

namespace preview {

inline constexpr std::size_t kThumbnailCap = 524'288;

// The cached or freshly downloaded thumbnail of an 11-character video id.
std::optional<std::string> youtube_drag_thumbnail(const std::string& video_id, CacheLocks& locks);

}  // namespace preview
