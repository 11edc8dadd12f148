/*
 * Hands clips and their details to the desktop: copying clip files to the clipboard, opening or
 * revealing a path, opening a job's YouTube source link, and building the details shown for one
 * clip. Copying and details first prove that the clip is recorded for the given job and still
 * exists on disk. Source links are rebuilt from the parsed URL before launch. A clip's creation
 * time is rendered as an RFC 3339 local timestamp with its UTC offset.
 */
#include "library/handoff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "library/path_rules.h"
#include "processor/url.h"
#include "processor/validate.h"
#include "store/base/utf8.h"
#include "tool_runtime/probe.h"

namespace library {
namespace {

std::optional<std::string> canonical_regular_file(const std::string& path) {
  // realpath resolves links and allocates its result with malloc; the unique_ptr passes that
  // buffer to free on every return.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  struct stat st {};
  // The resolved target, not the link itself, must be a regular file.
  if (::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(resolved.get());
}

// Characters a browser would escape in each part, plus "%" left as written.
std::string escaped(std::string_view text, std::string_view also) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Each byte is tested unsigned, so UTF-8 bytes are escaped one by one: "é" (0xC3 0xA9) becomes
    // "%C3%A9", and a space becomes "%20".
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' ||
        also.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string serialize(const processor::url::Url& url) {
  std::string out = url.scheme + "://";
  // Credentials appear only when either part is set, and ":" plus the password only when a
  // password is set; an empty path is written as "/".
  if (!url.username.empty() || !url.password.empty()) {
    out += escaped(url.username, "/:;=@[\\]^|{}");
    if (!url.password.empty()) out += ":" + escaped(url.password, "/:;=@[\\]^|{}");
    out += '@';
  }
  out += url.host.value_or("");
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path.empty() ? "/" : escaped(url.path, "{}?#\\");
  // The query also escapes "#" and "'", so its text cannot start a fragment; the fragment gets
  // only the base set.
  if (url.query) out += "?" + escaped(*url.query, "#'");
  if (url.fragment) out += "#" + escaped(*url.fragment, "");
  return out;
}

std::string fraction(long nanos) {
  // Zero and out-of-range values give no fraction. Trailing zeros drop in groups of three:
  // 120000000 prints as ".120", 123456000 as ".123456", and 123456789 in full.
  if (nanos <= 0 || nanos >= 1'000'000'000) return {};
  char digits[24];
  std::snprintf(digits, sizeof digits, "%09ld", nanos);
  std::string_view text(digits, 9);
  if (text.substr(3) == "000000") return "." + std::string(text.substr(0, 3));
  if (text.substr(6) == "000") return "." + std::string(text.substr(0, 6));
  return "." + std::string(text);
}

std::optional<std::timespec> created_or_modified(const std::string& path) {
  struct statx st {};
  // Both times are requested. The birth time wins when the filesystem reports it, the modification
  // time is used otherwise, and nullopt returns if neither is available.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) == 0) {
    if (st.stx_mask & STATX_BTIME) {
      return std::timespec{static_cast<std::time_t>(st.stx_btime.tv_sec),
                           static_cast<long>(st.stx_btime.tv_nsec)};
    }
    if (st.stx_mask & STATX_MTIME) {
      return std::timespec{static_cast<std::time_t>(st.stx_mtime.tv_sec),
                           static_cast<long>(st.stx_mtime.tv_nsec)};
    }
  }
  return std::nullopt;
}

}  // namespace

json::Ordered to_ordered(const ArtifactDetails& details) {
  json::Ordered out = json::Ordered::object();
  out["name"] = details.name;
  out["path"] = details.path;
  out["fileSize"] = details.file_size;
  out["resolution"] = details.resolution;
  out["createdAt"] = details.created_at;
  // A missing source link is written as JSON null, so the key is always present.
  out["sourceUrl"] = details.source_url ? json::Ordered(*details.source_url) : json::Ordered();
  return out;
}

Result<std::uint64_t> copy_artifacts(const jobs::JobQueue& queue, platform::Clipboard& clipboard,
                                     const std::vector<CopyArtifact>& items) {
  if (items.empty()) return fail("Select a clip to copy");
  auto list = queue.list();
  if (!list) return fail(list.error());
  std::vector<std::string> paths;
  for (const auto& item : items) {
    // Every item is checked and resolved before the clipboard is touched, so one bad item copies
    // nothing. The count is the number of paths, so an item given twice counts twice.
    if (auto owned = owned_artifact(*list, item.job_id, item.path); !owned) {
      return fail(owned.error());
    }
    auto canonical = canonical_regular_file(item.path);
    if (!canonical) return fail("File not found");
    paths.push_back(std::move(*canonical));
  }
  if (auto copied = clipboard.copy_files(paths); !copied) return fail(copied.error());
  return static_cast<std::uint64_t>(paths.size());
}

Status open_path(platform::Opener& opener, const std::string& path, bool reveal) {
  struct stat st {};
  // Any file type that stat reaches is accepted here, unlike copy_artifacts, which requires a
  // regular file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return fail("File no longer exists");
  }
  return reveal ? opener.reveal_file(path) : opener.open_file(path);
}

Status open_source_url(platform::Opener& opener, const std::string& url) {
  const auto parsed = processor::url::parse(url);
  // Only an https link whose host passes is_youtube_host is opened.
  if (!parsed || parsed->scheme != "https" || !parsed->host ||
      !processor::is_youtube_host(*parsed->host)) {
    return fail("Invalid source link");
  }
  // Launched as parsed, not as received: another parser may read a different
  // host out of the raw text (a "\" before "@", for one).
  return opener.open_uri(serialize(*parsed));
}

std::string rfc3339_local(std::timespec time) {
  std::tm local{};
  if (!::localtime_r(&time.tv_sec, &local)) return {};
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff holds seconds east of UTC, and minutes come from its absolute value: an offset of
  // -16200 gives 270 minutes and the zone "-04:30".
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(date) + fraction(time.tv_nsec) + zone;
}

Result<ArtifactDetails> artifact_details(const jobs::JobQueue& queue, std::uint64_t job_id,
                                         const std::string& path) {
  auto list = queue.list();
  if (!list) return fail(list.error());
  const models::JobRecord* job = nullptr;
  const models::Artifact* artifact = nullptr;
  // The clip must match both the job id and the exact recorded path; job is set together with
  // artifact, so it is non-null once the check below passes.
  for (const auto& candidate : *list) {
    if (candidate.id != job_id) continue;
    for (const auto& recorded : candidate.artifacts) {
      if (recorded.path == path) {
        job = &candidate;
        artifact = &recorded;
        break;
      }
    }
    if (artifact) break;
  }
  if (!artifact) return fail("File not found");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("File not found");

  ArtifactDetails details;
  const auto name = file_name(path);
  // A missing or non-UTF-8 file name is shown as "Clip".
  details.name = name && text::is_valid_utf8(*name) ? *name : "Clip";
  details.path = path;
  details.file_size = static_cast<std::uint64_t>(st.st_size);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  // Recorded dimensions are used when both are present, which avoids probing the file.
  if (artifact->width && artifact->height) {
    size = std::pair{*artifact->width, *artifact->height};
  } else if (S_ISREG(st.st_mode)) {
    // Only regular files go to ffprobe: a FIFO would hold the main thread.
    size = tool_runtime::probe::dimensions(path);
  }
  // Audio clips show "Audio" whatever their size; others show "W × H" or "Unknown".
  if (artifact->kind == models::ArtifactKind::Audio) {
    details.resolution = "Audio";
  } else if (size) {
    details.resolution = std::to_string(size->first) + " \u00d7 " + std::to_string(size->second);
  } else {
    details.resolution = "Unknown";
  }
  // created_at keeps its default when no time can be read, and source_url is set only when the
  // batch source has a YouTube entry.
  if (const auto time = created_or_modified(path)) details.created_at = rfc3339_local(*time);
  if (const auto* youtube = job->batch.source.youtube()) details.source_url = youtube->url;
  return details;
}

}  // namespace library
