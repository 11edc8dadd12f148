#include "jobs/library_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "store/base/files.h"
#include "store/base/utf8.h"

namespace jobs {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::size_t component_count(const std::string& relative) {
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

// Whether a directory entry is a folder (a link to one is not). The entry's
// own type saves a stat per clip on every scan; file systems that leave it
// unknown are asked. errno is set when the question itself failed.
bool is_folder(DIR* dir, const dirent& entry) {
  errno = 0;
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<std::string>> folder_paths(const std::filesystem::path& root) {
  std::vector<std::string> result;
  // Each stack entry: full path and its relative name ("" for the root).
  std::vector<std::pair<std::filesystem::path, std::string>> stack{{root, ""}};
  while (!stack.empty()) {
    auto [folder, relative] = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return fail(files::error_text(errno));
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return fail(files::error_text(errno));
        break;
      }
      const std::string_view raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      const std::string name = text::decode_lossy(raw);
      if (name.starts_with('.')) continue;
      if (!is_folder(dir.get(), *entry)) {
        if (errno != 0) return fail(files::error_text(errno));
        continue;
      }
      std::string child = relative.empty() ? name : relative + "/" + name;
      result.push_back(child);
      stack.emplace_back(folder / std::string(raw), std::move(child));
    }
  }
  return result;
}

Status remove_empty_library_folders(const std::string& output_folder) {
  auto names = folder_paths(output_folder);
  if (!names) return fail(names.error());
  // Children before their parents; equal depths keep discovery order.
  std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
    return component_count(a) > component_count(b);
  });
  const std::filesystem::path root(output_folder);
  for (const auto& name : *names) {
    const std::filesystem::path folder = root / name;
    const std::filesystem::path ds_store = folder / ".DS_Store";
    struct stat st {};
    if (::stat(ds_store.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::unlink(ds_store.c_str()) != 0) return fail(files::error_text(errno));
    }
    if (::rmdir(folder.c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) continue;
      return fail(files::error_text(errno));
    }
  }
  return {};
}

}  // namespace jobs
