/*
 * Path texts are split into typed components, and containment, parent, file name and joining are
 * all answered from that split rather than from raw string prefixes. The folder checks build on
 * it: relative_folder_path accepts only plain names, and existing_output_folder then compares the
 * two paths after both are resolved on disk. safe_name and available_destination pick names for
 * new files, owned_artifact ties a path to a job's recorded artifacts, and rename_no_replace moves
 * a file without overwriting.
 */
#include "library/path_rules.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "store/base/files.h"
#include "store/base/utf8.h"

namespace library {
namespace {

// Returned for a NUL byte, for blank text, or for any component that is not a plain name, such as
// a leading "/", "." or "..".
constexpr std::string_view kUseRelative = "Use a relative folder path inside Mivra";
constexpr std::string_view kNoSlashes = "Use a name without slashes";

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// realpath allocates its answer with malloc, hence the free deleter; on failure the errno text
// becomes the error.
Result<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(files::error_text(errno));
  return std::string(resolved.get());
}

}  // namespace

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t pos = 0;
  if (path.starts_with('/')) {
    out.push_back({ComponentKind::Root, path.substr(0, 1), 1});
    pos = 1;
  }
  // This is true only without a root, so "./a" keeps its "." as Current while "/./a" and "a/./b"
  // drop theirs.
  bool first = out.empty();
  // Empty parts from "//" or a trailing "/" are skipped, and each component's end is the offset of
  // the "/" after it or the text's end: "a//b/" gives a (end 1) and b (end 4).
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (part == ".") {
      if (first) out.push_back({ComponentKind::Current, part, slash});
    } else if (part == "..") {
      out.push_back({ComponentKind::Parent, part, slash});
    } else if (!part.empty()) {
      out.push_back({ComponentKind::Normal, part, slash});
    }
    first = false;
    if (slash == path.size()) break;
    pos = slash + 1;
  }
  return out;
}

namespace {

// Root, Current and Parent match on kind alone; only normal names compare their text.
bool same_component(const Component& a, const Component& b) {
  return a.kind == b.kind && (a.kind != ComponentKind::Normal || a.text == b.text);
}

}  // namespace

bool is_inside(std::string_view path, std::string_view folder) {
  return strip_prefix(path, folder).has_value();
}

// Example: "a/./b/c" against "a/" gives inner a, b, c and outer a, so the answer is "b/c". A path
// equal to the folder answers "" rather than none, which is why is_inside counts a folder as
// inside itself.
std::optional<std::string> strip_prefix(std::string_view path, std::string_view folder) {
  const auto inner = components(path);
  const auto outer = components(folder);
  if (outer.size() > inner.size()) return std::nullopt;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (!same_component(inner[i], outer[i])) return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = outer.size(); i < inner.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += inner[i].text;
  }
  return rest;
}

// The end offset of the next-to-last component cuts the original text: "/a" gives "/" (the root
// ends at 1), "a/b/" gives "a", and a single component such as "a" gives "".
std::optional<std::string> parent(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind == ComponentKind::Root) return std::nullopt;
  if (parts.size() == 1) return std::string();
  return std::string(path.substr(0, parts[parts.size() - 2].end));
}

// "a/.." and "." have no file name, because their last component is not a normal one.
std::optional<std::string> file_name(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return std::nullopt;
  return std::string(parts.back().text);
}

// join("out", "x") and join("out/", "x") both give "out/x"; an empty base answers rest unchanged.
std::string join(std::string_view base, std::string_view rest) {
  if (rest.starts_with('/') || base.empty()) return std::string(rest);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += rest;
  return out;
}

std::string display(std::string_view path) {
  return text::decode_lossy(path);
}

Result<std::string> relative_folder_path(std::string_view output_folder, std::string_view folder) {
  // A NUL would make the system call act on a shorter path than the one checked.
  if (folder.find('\0') != std::string_view::npos) return fail(std::string(kUseRelative));
  // The trim serves only this blank check; the folder text is joined as given.
  if (text::trim(folder).empty()) return fail(std::string(kUseRelative));
  // Any root, "." or ".." is refused, so by its text the joined path can only name something below
  // the output folder.
  for (const auto& part : components(folder)) {
    if (part.kind != ComponentKind::Normal) return fail(std::string(kUseRelative));
  }
  return join(output_folder, folder);
}

Result<std::string> existing_output_folder(std::string_view output_folder,
                                           std::string_view folder) {
  auto path = relative_folder_path(output_folder, folder);
  if (!path) return path;
  // Both sides are resolved by realpath, so a symbolic link inside the output folder that points
  // elsewhere fails is_inside; the unresolved join is what callers get back.
  auto root = real_path(std::string(output_folder));
  if (!root) return fail(root.error());
  auto resolved = real_path(*path);
  if (!resolved) return fail("Folder no longer exists");
  if (!is_inside(*resolved, *root)) return fail("Folder is outside the Mivra output folder");
  return path;
}

Result<std::string> safe_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail(std::string(kNoSlashes));
  const std::string_view trimmed = text::trim(name);
  // A trailing "/" still reads as one component, but the stored name would then
  // never match what the folder scan reports.
  if (trimmed.find('/') != std::string_view::npos) return fail(std::string(kNoSlashes));
  // After the slash check only "", "." and ".." are left to refuse here, since each fails the
  // single-normal-component test.
  const auto parts = components(trimmed);
  if (parts.size() != 1 || parts[0].kind != ComponentKind::Normal) {
    return fail(std::string(kNoSlashes));
  }
  return std::string(trimmed);
}

std::string numbered_name(std::string_view folder, std::string_view name, unsigned long long n) {
  if (n <= 1) return join(folder, name);
  std::string_view stem = name;
  std::string_view extension;
  // The last dot splits off the extension, and a dot at position 0 leaves none: with n = 3,
  // "clip.mp4" gives "clip (3).mp4", "a.tar.gz" gives "a.tar (3).gz", and ".env" gives ".env (3)".
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  return join(folder, std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension));
}

std::string available_destination(std::string_view folder, std::string_view name) {
  // Tries n = 1, 2, 3 and on, answering the first name at which stat finds nothing.
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = numbered_name(folder, name, n);
    if (!exists_following_links(candidate)) return candidate;
  }
}

// Matches the exact path text of an artifact in a job with this id; a text naming the same file
// differently, such as "a//b", does not match.
Status owned_artifact(const std::vector<models::JobRecord>& jobs, std::uint64_t job_id,
                      std::string_view path) {
  for (const auto& job : jobs) {
    if (job.id != job_id) continue;
    for (const auto& artifact : job.artifacts) {
      if (artifact.path == path) return {};
    }
  }
  return fail(std::string(kNotInLibrary));
}

Status owned_artifact(const jobs::JobQueue& queue, std::uint64_t job_id, std::string_view path) {
  auto list = queue.list();
  if (!list) return fail(list.error());
  return owned_artifact(*list, job_id, path);
}

// Returns 0 on success, otherwise an errno value; EEXIST from the kernel and EEXIST from the check
// below both mean the destination is taken.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // The file system refuses the flag: the check leaves a small window, which is
  // the best such a file system allows.
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link at the destination counts as
  // present.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

}  // namespace library
