/*
 * Creates, recolours and renames sub-folders of the output folder, and switches the output folder
 * itself. Folder colours are stored by name relative to the output folder, while clip paths are
 * stored as display paths. A rename must therefore rewrite both kinds of record after the disk has
 * changed. Each operation reads the output folder once from the queue's snapshot and resolves
 * folder names through existing_output_folder before touching anything.
 */
#include "library/folder_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "library/path_rules.h"
#include "store/base/desktop_text.h"
#include "store/base/files.h"

namespace library {
namespace {

bool is_hex_color(std::string_view color) {
  // Accepts only "#" followed by exactly six hex digits in either case: "#a855F7" passes, while
  // "#FFF" and "a855f7" fail.
  if (color.size() != 7 || color[0] != '#') return false;
  for (char c : color.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string relative_to(std::string_view path, std::string_view output_folder) {
  // A path outside the output folder is kept whole rather than treated as an error.
  return display(strip_prefix(path, output_folder).value_or(std::string(path)));
}

}  // namespace

Result<std::string> create_output_folder(const jobs::JobQueue& queue, const std::string& name,
                                         const std::optional<std::string>& parent) {
  const std::string output = queue.snapshot_output_dir().string();
  std::string parent_folder = output;
  if (parent && !parent->empty()) {
    auto existing = existing_output_folder(output, *parent);
    if (!existing) return fail(existing.error());
    parent_folder = std::move(*existing);
  }
  auto safe = safe_name(name);
  if (!safe) return fail(safe.error());
  // available_destination picks a free name, and mkdir creates it with mode 0777, which the
  // process umask trims.
  const std::string path = available_destination(parent_folder, *safe);
  if (::mkdir(path.c_str(), 0777) != 0) return fail(files::error_text(errno));
  const std::string relative = relative_to(path, output);
  const auto store = queue.store();
  auto colors = store.folder_colors();
  if (!colors) return fail(colors.error());
  // The colour cycles with the count of stored folder colours: with 7 stored, 7 % 6 is 1 and the
  // new folder gets "#5266EB".
  const auto color = kFolderPalette[colors->size() % std::size(kFolderPalette)];
  if (auto saved = store.save_folder(relative, color); !saved) return fail(saved.error());
  return relative;
}

Status set_folder_color(const jobs::JobQueue& queue, const std::string& name,
                        const std::string& color) {
  auto folder = existing_output_folder(queue.snapshot_output_dir().string(), name);
  if (!folder) return fail(folder.error());
  if (!is_hex_color(color)) return fail("Use a hex folder color");
  return queue.store().save_folder(name, color);
}

Result<std::string> rename_output_folder(const jobs::JobQueue& queue, const std::string& name,
                                         const std::string& new_name) {
  const std::string output = queue.snapshot_output_dir().string();
  auto old_folder = existing_output_folder(output, name);
  if (!old_folder) return fail(old_folder.error());
  const auto parent_folder = parent(*old_folder);
  if (!parent_folder) return fail("Folder has no parent");
  auto safe = safe_name(new_name);
  if (!safe) return fail(safe.error());
  const std::string target = join(*parent_folder, *safe);
  const std::string target_name = relative_to(target, output);
  // No check-then-rename: a folder appearing in between would be replaced.
  if (const int error = rename_no_replace(*old_folder, target); error != 0) {
    // Both EEXIST and ENOTEMPTY are reported as the name being taken.
    if (error == EEXIST || error == ENOTEMPTY)
      return fail("A folder with that name already exists");
    return fail(files::error_text(error));
  }

  const auto store = queue.store();
  auto colors = store.folder_colors();
  if (!colors) return fail(colors.error());
  for (const auto& [stored, color] : *colors) {
    // The folder and everything below it match; the added "/" keeps "ab" from matching "a". With
    // name "a", target_name "c" and stored "a/b", the record moves to "c/b".
    if (stored != name && !stored.starts_with(name + "/")) continue;
    const std::string moved = target_name + stored.substr(name.size());
    if (auto removed = store.delete_folder(stored); !removed) return fail(removed.error());
    if (auto saved = store.save_folder(moved, color); !saved) return fail(saved.error());
  }

  auto list = queue.list();
  if (!list) return fail(list.error());
  for (const auto& job : *list) {
    for (const auto& artifact : job.artifacts) {
      // Clip paths are matched against the absolute old folder, not the relative name; an empty
      // rest means the recorded path is the folder itself.
      const auto rest = strip_prefix(artifact.path, *old_folder);
      if (!rest) continue;
      const std::string moved = rest->empty() ? target : join(target, *rest);
      if (auto replaced = store.replace_artifact_path(job.id, artifact.path, display(moved));
          !replaced) {
        return fail(replaced.error());
      }
    }
  }
  return target_name;
}

Status set_output_folder(const jobs::JobQueue& queue, const std::string& path) {
  struct stat st {};
  // A path with an embedded NUL is refused up front, because c_str() would cut it short and stat a
  // different path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return fail("Choose an existing folder.");
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock reading before the epoch becomes 0, so the probe name never carries a minus sign.
  const long long nanos =
      since_epoch.count() < 0
          ? 0
          : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string probe =
      join(path, ".mivra-access-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
  // O_EXCL makes open create a new file or fail, so an existing file is never opened. The pid and
  // nanoseconds make a name clash unlikely, and any failure is reported as a folder-access
  // problem.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(std::string(desktop_text::kAllowFolderAccess));
  }
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return fail(files::error_text(errno));
  // The queue switches only after the probe file has been both created and removed.
  queue.set_output_dir(path);
  return {};
}

}  // namespace library
