#pragma once
// The library snapshot: answered at once from a per-folder cache that a
// background scan refreshes, so the interface's polling never waits on the
// file system (which may block while the desktop asks for folder access).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "store/base/desktop_text.h"
#include "store/base/result.h"
#include "store/database.h"
#include "store/models.h"

namespace library {

struct LibraryFiles {
  std::vector<models::OutputFolder> folders;
  std::map<std::string, std::uint64_t> modified;  // item key to ms since the epoch
  std::vector<std::string> missing;
  std::optional<std::string> error;
  bool operator==(const LibraryFiles&) const = default;
};

struct LibrarySnapshot {
  std::string output_folder;
  std::vector<models::JobRecord> jobs;
  LibraryFiles files;
};

json::Ordered to_ordered(const LibrarySnapshot& snapshot);

inline constexpr std::string_view kDefaultFolderColor = "#FE2C55";
inline constexpr std::string_view kWaitingForAccess = desktop_text::kWaitingForFolderAccess;

// One scan: creates the output folder, reads the colours, walks the folders
// and probes every recorded clip and every folder.
Result<LibraryFiles> scan_library_files(const database::Database& store,
                                        const std::string& output_folder,
                                        const std::vector<models::JobRecord>& jobs);

class LibraryScanCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Starts `body` on a thread of its own; false when no thread could start.
  using ThreadStart = std::function<bool(std::function<void()> body)>;
  using Scan = std::function<Result<LibraryFiles>()>;

  LibraryScanCache();
  LibraryScanCache(Clock clock, ThreadStart start);

  // The folder's last finished scan result; starts `scan` on a new thread when
  // none runs and the last one started 2 s or more ago.
  LibraryFiles get(const std::string& output_folder, Scan scan);

 private:
  struct Entry {
    LibraryFiles files;
    std::optional<std::chrono::steady_clock::time_point> started;
    bool scanning = false;
  };
  void finish(const std::string& key, Result<LibraryFiles> result);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  Clock clock_;
  ThreadStart start_;
};

// The process-wide cache.
LibraryScanCache& SCANS();

Result<LibrarySnapshot> library_snapshot(const jobs::JobQueue& queue,
                                         LibraryScanCache& cache = SCANS());

}  // namespace library
