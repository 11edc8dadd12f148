#include "library/scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "library/folders.h"
#include "library/path_rules.h"
#include "store/base/files.h"

namespace library {
namespace {

// Cache keys: the same folder written with or without a trailing "/" (or with
// inner "." parts) shares one entry.
std::string cache_key(const std::string& folder) {
  std::string key;
  for (const auto& part : components(folder)) {
    if (part.kind == ComponentKind::Root) {
      key = "/";
      continue;
    }
    if (!key.empty() && key != "/") key += '/';
    key += part.text;
  }
  return key;
}

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::int64_t whole_seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Records the key in `modified` or `missing`, or in neither when the
// metadata cannot be read for another reason than absence.
void probe(const std::string& key, const std::string& path, LibraryFiles& files) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) files.missing.push_back(key);
    return;
  }
  if (st.st_mtim.tv_sec < 0) return;
  files.modified[key] = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

json::Ordered to_ordered(const LibrarySnapshot& snapshot) {
  json::Ordered out = json::Ordered::object();
  out["outputFolder"] = snapshot.output_folder;
  json::Ordered jobs = json::Ordered::array();
  for (const auto& job : snapshot.jobs) jobs.push_back(models::to_ordered(job));
  out["jobs"] = std::move(jobs);
  models::write_folders(out, "folders", snapshot.files.folders);
  // Keys are unique already; appending skips the ordered object's linear
  // look-up per key, which over thousands of clips dominated the snapshot.
  json::Ordered modified = json::Ordered::object();
  auto& entries = modified.get_ref<json::Ordered::object_t&>();
  entries.reserve(snapshot.files.modified.size());
  for (const auto& [key, ms] : snapshot.files.modified) entries.emplace_back(key, ms);
  out["modified"] = std::move(modified);
  out["missing"] = snapshot.files.missing;
  out["error"] = snapshot.files.error ? json::Ordered(*snapshot.files.error) : json::Ordered();
  return out;
}

Result<LibraryFiles> scan_library_files(const database::Database& store,
                                        const std::string& output_folder,
                                        const std::vector<models::JobRecord>& jobs) {
  std::error_code ec;
  std::filesystem::create_directories(output_folder, ec);
  if (ec) return fail(files::error_text(ec.value()));
  auto colors = store.folder_colors();
  if (!colors) return fail(colors.error());
  auto names = folder_paths(output_folder);
  if (!names) return fail(names.error());

  LibraryFiles files;
  for (const auto& name : *names) {
    const auto color = colors->find(name);
    files.folders.push_back(
        {name, color == colors->end() ? std::string(kDefaultFolderColor) : color->second});
  }
  for (const auto& job : jobs) {
    for (const auto& artifact : job.artifacts) probe(artifact.path, artifact.path, files);
  }
  for (const auto& folder : files.folders) {
    probe(folder.name, join(output_folder, folder.name), files);
  }
  return files;
}

LibraryScanCache::LibraryScanCache()
    : LibraryScanCache([] { return std::chrono::steady_clock::now(); }, &start_detached) {}

LibraryScanCache::LibraryScanCache(Clock clock, ThreadStart start)
    : clock_(std::move(clock)), start_(std::move(start)) {}

LibraryFiles LibraryScanCache::get(const std::string& output_folder, Scan scan) {
  const std::string key = cache_key(output_folder);
  bool start_scan = false;
  LibraryFiles copy;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    const auto now = clock_();
    if (!entry.scanning && (!entry.started || whole_seconds(now - *entry.started) >= 2)) {
      entry.scanning = true;
      entry.started = now;
      start_scan = true;
    }
    copy = entry.files;
    if (!start_scan && entry.scanning && whole_seconds(now - *entry.started) >= 3) {
      copy.error = std::string(kWaitingForAccess);
    }
  }
  if (start_scan) {
    const bool started = start_([this, key, scan = std::move(scan)] {
      Result<LibraryFiles> result = fail(std::string("Library scan failed"));
      try {
        result = scan();
      } catch (const std::exception& error) {
        result = fail(std::string(error.what()));
      } catch (...) {
      }
      finish(key, std::move(result));
    });
    if (!started) {
      // Without a thread nothing would ever clear the flag, and the folder
      // would never be scanned again: try again on a later snapshot.
      std::lock_guard lock(mutex_);
      Entry& entry = entries_[key];
      entry.scanning = false;
      entry.started.reset();
    }
  }
  return copy;
}

void LibraryScanCache::finish(const std::string& key, Result<LibraryFiles> result) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key];
  entry.scanning = false;
  if (result) {
    entry.files = std::move(*result);
  } else {
    entry.files.error = "Could not read your output folder: " + result.error();
  }
}

LibraryScanCache& SCANS() {
  // Never destroyed: a detached scan thread may still finish after exit begins.
  static auto* cache = new LibraryScanCache();
  return *cache;
}

Result<LibrarySnapshot> library_snapshot(const jobs::JobQueue& queue, LibraryScanCache& cache) {
  auto list = queue.list();
  if (!list) return fail(list.error());
  LibrarySnapshot snapshot;
  snapshot.output_folder = queue.output_dir();
  snapshot.jobs = std::move(*list);
  const std::string folder = queue.snapshot_output_dir().string();
  snapshot.files = cache.get(folder, [store = queue.store(), folder, jobs = snapshot.jobs] {
    return scan_library_files(store, folder, jobs);
  });
  return snapshot;
}

}  // namespace library
