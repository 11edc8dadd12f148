/*
 * Unpacks a gzip-compressed tar update package beside the running bundle and swaps it into place.
 * `remove_stale_staging` and `make_staging` manage the staging folders, `extract_bundle` checks
 * every entry's name, type and mode before writing it, and `swap_bundle` replaces the bundle. Any
 * refused entry fails the whole extraction. Callers are expected to extract into a folder inside a
 * staging folder and then swap, because the swap relies on renames that only work within one file
 * system.
 */
#include "platform/updater/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/base/files.h"

namespace updater {

namespace {

// Limits on what a package may unpack to.
constexpr std::size_t kMaxEntries = 10'000;
// This is a 4 GiB total, counted over the data of all files in one package rather than per file.
constexpr std::uint64_t kMaxUnpacked = 4ull << 30;

// Builds the shared refusal text and names the entry exactly as the archive gives it.
std::string unsafe(std::string_view name) {
  return "The update package holds an unsafe entry: " + std::string(name);
}

// The entry's path below the bundle, or none when it would leave it.
std::optional<std::filesystem::path> relative_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  // An empty result means the bundle root itself. Folder entries accept it, and file entries
  // reject it later.
  if (name.empty() || name == ".") return std::filesystem::path();
  // Each component is checked, so "a//b", "./x/./y" and "a/../b" are all refused. Leading "./" and
  // trailing slashes were stripped above, so "./bin/tool/" becomes "bin/tool".
  if (name.starts_with('/')) return std::nullopt;
  std::filesystem::path path;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path /= std::string(part);
    if (end == std::string_view::npos) return path;
    start = end + 1;
  }
}

// Creates each component of `relative` below `root` and appends the folders it newly made to
// `made`, which extract_bundle later syncs.
Status make_folders(const std::filesystem::path& root, const std::filesystem::path& relative,
                    std::vector<std::filesystem::path>& made) {
  std::filesystem::path at = root;
  for (const auto& part : relative) {
    at /= part;
    // EEXIST is accepted, so folders named earlier or implied by a file path are not errors.
    if (::mkdir(at.c_str(), 0755) == 0) {
      made.push_back(at);
    } else if (errno != EEXIST) {
      return fail(files::error_text(errno));
    }
    // lstat does not follow links, so a component that exists as a symlink or a file is refused
    // rather than written through.
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return fail(unsafe(relative.string()));
  }
  return {};
}

// Writes the current entry's data to a new file and adds its byte count to `unpacked`, the running
// total shared across the package.
Status write_file(archive* reader, const std::filesystem::path& path, bool executable,
                  std::uint64_t& unpacked) {
  // O_EXCL makes a second entry with the same name fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a final component that is a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  executable ? 0755 : 0644);
  if (fd < 0) return fail(files::error_text(errno));
  Status status;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // libarchive hands out blocks with their own offsets, so the data is written with pwrite at
    // that offset instead of being appended.
    int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) {
      status = fail("The update package is damaged: " + std::string(archive_error_string(reader)));
      break;
    }
    unpacked += size;
    // The limit is checked before the block is written, so a package can never put more than
    // kMaxUnpacked bytes on disk.
    if (unpacked > kMaxUnpacked) {
      status = fail(std::string("The update package is too large"));
      break;
    }
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t wrote = ::pwrite(fd, bytes, size, offset);
      // A write interrupted by a signal is retried with the same arguments.
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        status = fail(files::error_text(errno));
        break;
      }
      bytes += wrote;
      size -= static_cast<size_t>(wrote);
      offset += wrote;
    }
    if (!status) break;
  }
  // The file is only flushed when writing succeeded, and the descriptor is closed on every path.
  if (status && ::fsync(fd) != 0) status = fail(files::error_text(errno));
  ::close(fd);
  return status;
}

}  // namespace

// Errors are ignored throughout, since this is a best-effort cleanup. Only real folders whose
// names carry the staging prefix are removed, and symlinks are left alone.
void remove_stale_staging(const std::filesystem::path& bundle) {
  std::error_code ec;
  const std::string prefix(kStagingPrefix);
  for (const auto& entry : std::filesystem::directory_iterator(bundle.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix) && entry.is_directory(ec) &&
        !entry.is_symlink(ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

Result<std::filesystem::path> make_staging(const std::filesystem::path& bundle) {
  // The staging folder sits in the bundle's parent, so renames between it and the bundle stay on
  // one file system.
  std::string pattern = (bundle.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700.
  if (!::mkdtemp(pattern.data())) return fail(files::error_text(errno));
  return std::filesystem::path(pattern);
}

Status extract_bundle(int fd, const std::filesystem::path& into) {
  // The descriptor may have been written or read before this call, so it is rewound to start at
  // the package's first byte.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(files::error_text(errno));
  // mkdir fails when `into` already exists, so each extraction starts from an empty tree.
  if (::mkdir(into.c_str(), 0755) != 0) return fail(files::error_text(errno));
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
    return fail(std::string("The update package is not a readable archive"));
  }
  // The root is listed first, so it is synced along with every folder made below it.
  std::vector<std::filesystem::path> folders{into};
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      return fail("The update package is damaged: " +
                  std::string(archive_error_string(reader.get())));
    }
    // Folder entries count toward the limit as well as files.
    if (++entries > kMaxEntries)
      return fail(std::string("The update package holds too many files"));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto relative = relative_name(name);
    const mode_t type = archive_entry_filetype(entry);
    const mode_t mode = archive_entry_perm(entry);
    // Every entry must have a plain relative name, be a regular file or a folder, carry no link
    // target, and have neither set-id bit. Anything else stops the whole extraction.
    if (!relative || archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR) || (mode & (S_ISUID | S_ISGID)) != 0) {
      return fail(unsafe(name));
    }
    // A "./" entry maps to the empty path, and make_folders then creates nothing.
    if (type == AE_IFDIR) {
      if (Status made = make_folders(into, *relative, folders); !made) return made;
      continue;
    }
    if (relative->empty()) return fail(unsafe(name));
    if (Status made = make_folders(into, relative->parent_path(), folders); !made) return made;
    // Any execute bit in the archive makes the file 0755; otherwise it is 0644.
    if (Status written = write_file(reader.get(), into / *relative, (mode & 0111) != 0, unpacked);
        !written) {
      return written;
    }
  }
  // The marker is checked only after everything is unpacked. It must be a regular file at the top
  // of the tree, not a link or a folder.
  struct stat marker;
  if (::lstat((into / kBundleMarker).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode)) {
    return fail(std::string("The update package is not a Mivra bundle"));
  }
  // Every folder is synced so that the new names are on disk before the tree is swapped in.
  for (const auto& folder : folders) {
    if (Status synced = files::sync_folder(folder); !synced) return synced;
  }
  return {};
}

Status swap_bundle(const std::filesystem::path& fresh, const std::filesystem::path& bundle) {
  std::error_code ec;
  // RENAME_EXCHANGE swaps both names atomically. Afterwards `fresh` names the old tree, which is
  // why it is the one removed.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
    (void)files::sync_folder(bundle.parent_path());
    std::filesystem::remove_all(fresh, ec);  // now the old tree
    return {};
  }
  // The two-rename path is used only when the kernel or the file system lacks the exchange. Other
  // errors fail with nothing moved.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return fail(files::error_text(errno));
  // No atomic exchange here: two renames, the first undone when the second fails.
  std::filesystem::path old = fresh.parent_path() / "previous";
  if (::rename(bundle.c_str(), old.c_str()) != 0) return fail(files::error_text(errno));
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    int error = errno;
    (void)::rename(old.c_str(), bundle.c_str());
    return fail(files::error_text(error));
  }
  (void)files::sync_folder(bundle.parent_path());
  std::filesystem::remove_all(old, ec);
  return {};
}

}  // namespace updater
