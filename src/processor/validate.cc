/*
 * Checks a capture batch in a fixed order and returns the first refusal. It checks the id rules
 * and uniqueness, then the source, either a parsed https YouTube link or a local path that stat
 * shows is a regular file, then the count and order of ranges, and for combined output a single
 * media kind.
 */
#include "processor/validate.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "processor/url.h"

namespace processor {
namespace {

bool is_id(std::string_view id, std::size_t max_length) {
  // The allowed set has no '/' or '.', so no id can be "..", or hold a path separator.
  if (id.empty() || id.size() > max_length) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

ProcessStatus refuse(std::string_view text) {
  return process_fail(ProcessError::message(std::string(text)));
}

}  // namespace

bool is_youtube_host(std::string_view host) {
  if (host == kYoutubeMainDomain || host == kYoutubeShortDomain) return true;
  // The dot test accepts "m.youtube.com" and refuses "notyoutube.com".
  return host.size() > kYoutubeMainDomain.size() && host.ends_with(kYoutubeMainDomain) &&
         host[host.size() - kYoutubeMainDomain.size() - 1] == '.';
}

ProcessStatus validate_batch(const models::CaptureBatch& batch) {
  if (!is_id(batch.request_id, 128)) return refuse(kInvalidIdsText);
  for (const auto& range : batch.ranges) {
    if (!is_id(range.id, 64)) return refuse(kInvalidIdsText);
  }
  // The views point into batch.ranges, which outlives the set; duplicate ids collapse, so the
  // sizes differ.
  std::set<std::string_view> ids;
  for (const auto& range : batch.ranges) ids.insert(range.id);
  if (ids.size() != batch.ranges.size()) return refuse(kInvalidIdsText);

  if (const auto* youtube = batch.source.youtube()) {
    const auto parsed = url::parse(youtube->url);
    if (!parsed) return refuse("Use a valid YouTube URL");
    if (parsed->scheme != "https" || !parsed->host || !is_youtube_host(*parsed->host)) {
      return refuse("Use a YouTube video URL");
    }
  } else if (const auto* local = batch.source.local()) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(local->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return refuse("Choose an existing video file");
    }
  }

  // An empty range list is refused only here, after the source checks, and a range whose start
  // equals its end is refused too.
  if (batch.ranges.empty() || batch.ranges.size() > 20 ||
      std::any_of(batch.ranges.begin(), batch.ranges.end(),
                  [](const auto& range) { return range.start_ms >= range.end_ms; })) {
    return refuse("Use 1\u201320 valid ranges");
  }
  if (batch.output_mode == models::BatchOutput::Combined) {
    // front() is reached only after the empty case was refused above.
    const auto kind = batch.ranges.front().media_kind;
    for (const auto& range : batch.ranges) {
      if (range.media_kind != kind) return refuse("Combined batches must use one media kind");
    }
  }
  return {};
}

}  // namespace processor
