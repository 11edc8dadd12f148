/*
 * Carries out rename, move and delete requests on library items. Each clip operation first checks
 * that the store records the clip for its job, then changes the disk, and only then brings the
 * store's recorded paths in line. Moves and renames use a rename that refuses to replace an
 * existing file, so a clash becomes a numbered name or an error rather than lost data. Deletions
 * go to the Trash, and a clip already missing from disk is still dropped from the store. Batch
 * operations stop at the first failure, and items handled before it stay done.
 */
#include "library/clip_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

#include "library/path_rules.h"
#include "store/base/files.h"

namespace library {
namespace {

// Equality is tested by running is_inside in both directions rather than by comparing the strings.
bool same_path(std::string_view a, std::string_view b) {
  return is_inside(a, b) && is_inside(b, a);
}

// Renames onto the next free name in the folder: a clip that appears at the
// chosen name between the look-up and the rename is never replaced.
Result<std::string> move_to_free_name(const std::string& from, const std::string& folder,
                                      const std::string& name) {
  // n counts up from 1 with no bound; the loop ends only on a successful rename or on an error
  // other than EEXIST.
  for (unsigned long long n = 1;; ++n) {
    std::string destination = numbered_name(folder, name, n);
    struct stat st {};
    // A name that already exists is skipped without trying the rename; the EEXIST check below
    // still covers a name taken after this stat.
    if (::stat(destination.c_str(), &st) == 0) continue;
    const int error = rename_no_replace(from, destination);
    if (error == 0) return destination;
    if (error != EEXIST) return fail(files::error_text(error));
  }
}

Status move_clip(const jobs::JobQueue& queue, const std::vector<models::JobRecord>& jobs,
                 const models::LibraryItem::Artifact& item, const std::string& target) {
  if (auto owned = owned_artifact(jobs, item.job_id, item.path); !owned) return owned;
  const auto folder = parent(item.path);
  // A clip already in the target folder is left alone and the store untouched, so moving it into
  // its own folder never produces a numbered copy.
  if (folder && same_path(*folder, target)) return {};
  const auto name = file_name(item.path);
  if (!name) return fail("File has no name");
  auto destination = move_to_free_name(item.path, target, *name);
  if (!destination) return fail(destination.error());
  // The store changes only after the file has moved, and the new path is recorded in display form.
  return queue.store().replace_artifact_path(item.job_id, item.path, display(*destination));
}

Status delete_clip(const jobs::JobQueue& queue, platform::Trash& trash,
                   const models::LibraryItem::Artifact& item) {
  if (auto owned = owned_artifact(queue, item.job_id, item.path); !owned) return owned;
  struct stat st {};
  // A clip gone from disk (ENOENT) skips the Trash and is still removed from the store; any other
  // stat error stops before the store changes.
  if (::stat(item.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(files::error_text(errno));
  } else if (auto moved = trash.move_to_trash(item.path); !moved) {
    return moved;
  }
  return queue.store().remove_artifact_path(item.job_id, item.path);
}

Status delete_folder(const jobs::JobQueue& queue, platform::Trash& trash, const std::string& output,
                     const std::string& name) {
  auto folder = existing_output_folder(output, name);
  if (!folder) return fail(folder.error());
  // The folder goes to the Trash before its colour record and clip paths are dropped, so a failed
  // Trash move leaves the store unchanged.
  if (auto moved = trash.move_to_trash(*folder); !moved) return moved;
  const auto store = queue.store();
  if (auto removed = store.delete_folder(name); !removed) return removed;
  auto list = queue.list();
  if (!list) return fail(list.error());
  // A path a job records twice is removed once: the first removal takes both.
  std::set<std::pair<std::uint64_t, std::string>> done;
  for (const auto& job : *list) {
    for (const auto& artifact : job.artifacts) {
      if (!is_inside(artifact.path, *folder)) continue;
      if (!done.emplace(job.id, artifact.path).second) continue;
      if (auto removed = store.remove_artifact_path(job.id, artifact.path); !removed) {
        return removed;
      }
    }
  }
  return {};
}

}  // namespace

Result<std::string> rename_artifact(const jobs::JobQueue& queue, std::uint64_t job_id,
                                    const std::string& path, const std::string& name) {
  if (auto owned = owned_artifact(queue, job_id, path); !owned) return fail(owned.error());
  const auto folder = parent(path);
  if (!folder) return fail("File has no parent folder");
  auto safe = safe_name(name);
  if (!safe) return fail(safe.error());
  const std::string target = join(*folder, *safe);
  if (const int error = rename_no_replace(path, target); error != 0) {
    if (error == EEXIST) return fail("A file with that name already exists");
    return fail(files::error_text(error));
  }
  const std::string new_path = display(target);
  if (auto replaced = queue.store().replace_artifact_path(job_id, path, new_path); !replaced) {
    return fail(replaced.error());
  }
  return new_path;
}

Status move_library_items(const jobs::JobQueue& queue,
                          const std::vector<models::LibraryItem>& items,
                          const std::string& folder) {
  // An empty folder name means the output folder itself; any other name must resolve to an
  // existing folder under it.
  const std::string output = queue.snapshot_output_dir().string();
  std::string target = output;
  if (!folder.empty()) {
    auto existing = existing_output_folder(output, folder);
    if (!existing) return fail(existing.error());
    target = std::move(*existing);
  }
  for (const auto& item : items) {
    const auto* clip = std::get_if<models::LibraryItem::Artifact>(&item.value);
    if (!clip) continue;
    // The job list is read again for every clip because each move rewrites a recorded path, and
    // the next ownership check must see it.
    auto list = queue.list();
    if (!list) return fail(list.error());
    if (auto moved = move_clip(queue, *list, *clip, target); !moved) return moved;
  }
  return {};
}

Status delete_library_items(const jobs::JobQueue& queue, platform::Trash& trash,
                            const std::vector<models::LibraryItem>& items) {
  const std::string output = queue.snapshot_output_dir().string();
  for (const auto& item : items) {
    Status done;
    if (const auto* clip = std::get_if<models::LibraryItem::Artifact>(&item.value)) {
      done = delete_clip(queue, trash, *clip);
    } else if (const auto* folder = std::get_if<models::LibraryItem::Folder>(&item.value)) {
      done = delete_folder(queue, trash, output, folder->name);
    } else {
      // An item that is neither a clip nor a folder is taken as a job and removed from the queue
      // as a whole.
      done = queue.remove(std::get<models::LibraryItem::Job>(item.value).job_id);
    }
    if (!done) return done;
  }
  return {};
}

}  // namespace library
