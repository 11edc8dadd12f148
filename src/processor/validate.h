#pragma once
// Whether a capture request may be processed at all. The ids become parts of
// file names (staging folder, markers, work files), so these rules also keep
// those names inside their folders.
#include <string_view>

#include "processor/error.h"
#include "store/models.h"

namespace processor {

// YouTube's main domain (watch pages) and its short-link domain.
inline constexpr std::string_view kYoutubeMainDomain = "youtube.com";
inline constexpr std::string_view kYoutubeShortDomain = "youtu.be";

// The refusal of a request or range id that could not name a file safely.
inline constexpr std::string_view kInvalidIdsText = "Use unique valid request and range IDs";

// Success, or a Message with the first rule that fails. Its only side effect
// is the existence test of a local source file.
ProcessStatus validate_batch(const models::CaptureBatch& batch);

// True for an https link on YouTube's main domain, any subdomain of it, or
// the short-link domain.
bool is_youtube_host(std::string_view host);

}  // namespace processor
