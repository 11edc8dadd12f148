#pragma once
// The library snapshot: answered at once from a per-folder cache that a
// background scan refreshes, so the interface's polling never waits on the
// file system (which may block while the desktop asks for folder access).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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
json::Ordered to_ordered(const std::string& output_folder,
                         const std::vector<models::JobRecord>& jobs, const LibraryFiles& files);

inline constexpr std::string_view kDefaultFolderColor = "#FE2C55";
inline constexpr std::string_view kWaitingForAccess = desktop_text::kWaitingForFolderAccess;

// One scan: creates the output folder, reads the colours, walks the folders
// and probes every recorded clip and every folder. Once `stopping` holds it
// breaks off between two probes.
Result<LibraryFiles> scan_library_files(const database::Database& store,
                                        const std::string& output_folder,
                                        const std::vector<models::JobRecord>& jobs,
                                        const std::atomic<bool>* stopping = nullptr);

// Remembers what the last full scan of a folder found and the state of every
// folder it read (the output folder, its folders, the clips' folders). Adding,
// removing or renaming a file changes its folder, so while one stat per such
// folder shows them all as they were, and the clips are the same, a scan only
// reads the colours again instead of every clip. Every kFullEvery-th scan
// reads everything, for a clip's time changed in place; so does any scan
// after one whose folders had changed too recently for their times to tell.
class ScanMemory {
 public:
  static constexpr int kFullEvery = 15;
  // Wall-clock time in nanoseconds since the epoch, as file times count.
  using WallClock = std::function<std::int64_t()>;
  ScanMemory();
  explicit ScanMemory(WallClock clock);

  // A scan that `stopping` breaks off answers an error, and is not remembered.
  Result<LibraryFiles> scan(const database::Database& store, const std::string& output_folder,
                            const std::vector<models::JobRecord>& jobs,
                            const std::atomic<bool>* stopping = nullptr);

 private:
  struct Stamp {
    int error = 0;  // errno of the stat, else 0
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp(const std::string& path);
  bool unchanged(const std::string& output_folder,
                 const std::vector<models::JobRecord>& jobs) const;
  void remember(const std::string& output_folder, const std::vector<models::JobRecord>& jobs,
                std::vector<std::string> names, const LibraryFiles& files, std::int64_t began_ns);

  WallClock clock_;

  std::mutex mutex_;
  bool kept_ = false;
  int since_full_ = 0;
  std::string folder_;
  std::vector<std::string> clips_;  // every artifact path, in job order
  std::vector<std::string> names_;  // the folders found, as found
  std::vector<std::pair<std::string, Stamp>> stamps_;
  LibraryFiles files_;
};

// Writes snapshot texts, keeping from the last one where each record's text
// and the scan result's text lie, so the next writes anew only what changed.
class SnapshotWriter {
 public:
  // Names the content of a scan result as shown (scan version, waiting).
  using FilesKey = std::pair<std::uint64_t, bool>;
  // The text of `to_ordered(output_folder, list.jobs, files)`.
  std::shared_ptr<const std::string> write(const std::string& output_folder,
                                           const jobs::JobList& list, const LibraryFiles& files,
                                           FilesKey files_key);

 private:
  struct Piece {
    std::uint64_t stamp = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::shared_ptr<const std::string> last_;
  std::unordered_map<std::uint64_t, Piece> pieces_;  // by job id, into `last_`
  std::optional<FilesKey> files_key_;
  std::string files_text_;  // the members after "jobs", and the closing brace
};

class LibraryScanCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Starts `body` on a thread of its own; false when no thread could start.
  using ThreadStart = std::function<bool(std::function<void()> body)>;
  using Scan = std::function<Result<LibraryFiles>()>;

  // Scans run on threads of their own that share what they touch with the
  // cache, so neither the cache's end nor stop_scans waits for a scan stalled
  // on the file system: it ends on its own.
  LibraryScanCache();
  LibraryScanCache(Clock clock, ThreadStart start);
  // Tells the scans still running to stop, as stop_scans does.
  ~LibraryScanCache();
  LibraryScanCache(const LibraryScanCache&) = delete;
  LibraryScanCache& operator=(const LibraryScanCache&) = delete;

  // The folder's last finished scan result; starts `scan` on a new thread when
  // none runs and the last one started 2 s or more ago.
  LibraryFiles get(const std::string& output_folder, Scan scan);

  // The same without copying the result.
  struct Scanned {
    std::shared_ptr<const LibraryFiles> files;
    // Moves only when a finished scan's result differs from the one before;
    // unique in the process.
    std::uint64_t version = 0;
    // A scan has run for 3 s or more: the snapshot shows the waiting text.
    bool waiting = false;
  };
  Scanned read(const std::string& output_folder, Scan scan);

  // Tells the running scans to stop and returns without waiting for them;
  // none starts after.
  void stop_scans();
  // Set by stop_scans; a scan reads it between two probes.
  std::shared_ptr<const std::atomic<bool>> stopping() const { return state_->stopping_flag; }

  // Shared by the scans of the snapshot commands.
  std::shared_ptr<ScanMemory> memory() const { return memory_; }

  // The last snapshot answer and what it was made from; one for the whole
  // cache, so memory stays bounded whatever folders were shown.
  struct Answer {
    std::string version;
    std::shared_ptr<const std::string> text;
  };
  struct AnswerInputs {
    std::uint64_t list_version = 0;
    std::string output_folder;  // as displayed
    std::string folder;         // as scanned
    std::uint64_t scan_version = 0;
    bool waiting = false;
    bool operator==(const AnswerInputs&) const = default;
  };
  // The kept answer while `inputs` hold, else a new one under a new version.
  Answer answer(const AnswerInputs& inputs, const jobs::JobList& list, const LibraryFiles& files);

 private:
  struct Entry {
    std::shared_ptr<const LibraryFiles> files = std::make_shared<const LibraryFiles>();
    std::uint64_t version = 0;
    std::optional<std::chrono::steady_clock::time_point> started;
    bool scanning = false;
  };
  // Everything a scan's thread touches, owned by the cache and every scan.
  struct State {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    // Set once by stop_scans; shared with the scans themselves.
    std::shared_ptr<std::atomic<bool>> stopping_flag = std::make_shared<std::atomic<bool>>(false);
    bool stopped() const { return stopping_flag->load(); }
    void finish(const std::string& key, Result<LibraryFiles> result);
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  Clock clock_;
  ThreadStart start_;

  std::mutex answer_mutex_;
  std::optional<std::pair<AnswerInputs, Answer>> answer_;
  SnapshotWriter writer_;
  // Shared with the scans, which may outlive the cache.
  std::shared_ptr<ScanMemory> memory_ = std::make_shared<ScanMemory>();
};

Result<LibrarySnapshot> library_snapshot(const jobs::JobQueue& queue, LibraryScanCache& cache);

// The snapshot as JSON text (the text of `to_ordered`) with a version that
// changes whenever anything it was made from changed: the job list, the
// output folder, the folder's scan result, the waiting state. While none did,
// the same text is answered again without being made anew. Versions carry a
// part drawn at random once per process, so two runs never share one.
Result<LibraryScanCache::Answer> library_snapshot_answer(const jobs::JobQueue& queue,
                                                         LibraryScanCache& cache);

}  // namespace library
