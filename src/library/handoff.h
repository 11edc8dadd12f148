#pragma once
// Handing clips and links to the rest of the desktop: the clipboard, default
// applications, the file manager, and the facts of the details dialog.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "library/readers.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "store/base/result.h"

namespace library {

struct ArtifactDetails {
  std::string name;
  std::string path;
  std::uint64_t file_size = 0;
  std::string resolution;
  std::string created_at;
  std::optional<std::string> source_url;
  bool operator==(const ArtifactDetails&) const = default;
};

json::Ordered to_ordered(const ArtifactDetails& details);

// Puts the recorded clips' files on the clipboard; answers how many.
Result<std::uint64_t> copy_artifacts(const jobs::JobQueue& queue, platform::Clipboard& clipboard,
                                     const std::vector<CopyArtifact>& items);
Status open_path(platform::Opener& opener, const std::string& path, bool reveal);
// Opens a YouTube link in the browser: the link as the URL rules read it, so
// the host checked is the host that gets opened.
Status open_source_url(platform::Opener& opener, const std::string& url);
Result<ArtifactDetails> artifact_details(const jobs::JobQueue& queue, std::uint64_t job_id,
                                         const std::string& path);

// RFC 3339 in the local time zone: numeric offset, the second's fraction in
// 3, 6 or 9 digits (the fewest that are exact), none when it is zero.
std::string rfc3339_local(std::timespec time);

}  // namespace library
