/*
 * Builds the library snapshot: the job list plus what the output folder holds, with modified times
 * and the clips and folders that are missing. LibraryScanCache::read answers at once with the last
 * finished result for a folder and starts a detached scan when none is running and two seconds
 * have passed; State::finish stores a result under a new version only when it differs. Each scan
 * goes through ScanMemory, which skips the disk while every folder's stamp is as remembered,
 * forcing a full read now and then. library_snapshot_answer serializes through SnapshotWriter,
 * reusing the text of unchanged jobs, and memoizes the last answer by its inputs.
 */
#include "library/scan.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "jobs/library_folders.h"
#include "library/path_rules.h"
#include "store/base/files.h"

namespace library {
namespace {

// Cache keys: the same folder written with or without a trailing "/" (or with
// inner "." parts) shares one entry.
std::string cache_key(const std::string& folder) {
  // "/a/./b/" and "/a/b" both give "/a/b", and "a//b" gives "a/b"; a root sets the key to "/" so
  // no second slash follows it.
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

// Scan results and answers of every cache share one count, so no two ever
// carry the same version.
std::uint64_t next_version() {
  static std::atomic<std::uint64_t> last{0};
  // Relaxed ordering suffices because only the uniqueness of the numbers matters; the first value
  // is 1.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Drawn once per process, so the versions of two runs never meet.
const std::string& process_part() {
  static const std::string part = [] {
    std::random_device device;
    // Two 32-bit draws make one 64-bit number, written in base 16 without leading zeros, which
    // never needs more than the buffer's 16 characters.
    const std::uint64_t drawn = (std::uint64_t{device()} << 32) | device();
    char text[16];
    const auto end = std::to_chars(std::begin(text), std::end(text), drawn, 16).ptr;
    return std::string(std::begin(text), end);
  }();
  return part;
}

std::string answer_version() {
  return process_part() + "-" + std::to_string(next_version());
}

constexpr std::string_view kScanStopped = "The application is quitting";

std::int64_t whole_seconds(std::chrono::steady_clock::duration d) {
  // duration_cast truncates, so 2.9 seconds counts as 2.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Records the key in `modified` or `missing`, or in neither when the
// metadata cannot be read for another reason than absence.
void probe(const std::string& key, const std::string& path, LibraryFiles& files) {
  struct stat st {};
  // errno is read straight after the failing stat; a failure other than ENOENT leaves the key in
  // neither list.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) files.missing.push_back(key);
    return;
  }
  if (st.st_mtim.tv_sec < 0) return;
  // Milliseconds since the epoch: 5 s and 250 000 000 ns give 5250. Times before the epoch were
  // skipped just above.
  files.modified[key] = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

json::Ordered to_ordered(const LibrarySnapshot& snapshot) {
  return to_ordered(snapshot.output_folder, snapshot.jobs, snapshot.files);
}

namespace {

// The members that follow "jobs".
void write_files(json::Ordered& out, const LibraryFiles& files) {
  // Member order is folders, modified, missing, error, with an absent error written as null;
  // SnapshotWriter splices this text after "jobs".
  models::write_folders(out, "folders", files.folders);
  // Keys are unique already; appending skips the ordered object's linear
  // look-up per key, which over thousands of clips dominated the snapshot.
  json::Ordered modified = json::Ordered::object();
  auto& entries = modified.get_ref<json::Ordered::object_t&>();
  entries.reserve(files.modified.size());
  for (const auto& [key, ms] : files.modified) entries.emplace_back(key, ms);
  out["modified"] = std::move(modified);
  out["missing"] = files.missing;
  out["error"] = files.error ? json::Ordered(*files.error) : json::Ordered();
}

}  // namespace

json::Ordered to_ordered(const std::string& output_folder,
                         const std::vector<models::JobRecord>& jobs, const LibraryFiles& files) {
  json::Ordered out = json::Ordered::object();
  // outputFolder, then jobs, then the file members: SnapshotWriter writes this same order by hand,
  // so the two must change together.
  out["outputFolder"] = output_folder;
  json::Ordered listed = json::Ordered::array();
  for (const auto& job : jobs) listed.push_back(models::to_ordered(job));
  out["jobs"] = std::move(listed);
  write_files(out, files);
  return out;
}

// Written piece by piece as `write_text(to_ordered(...))` would write the
// whole: compact text, members in the same order.
std::shared_ptr<const std::string> SnapshotWriter::write(const std::string& output_folder,
                                                         const jobs::JobList& list,
                                                         const LibraryFiles& files,
                                                         FilesKey files_key) {
  if (files_key_ != files_key) {
    json::Ordered members = json::Ordered::object();
    write_files(members, files);
    // substr(1) drops the opening brace, so the text starts at "folders" and its closing brace
    // ends the whole snapshot; it is rewritten only when the FilesKey changes.
    files_text_ = json::write_text(members).substr(1);
    files_key_ = files_key;
  }
  // Pieces are reused only when the list carries one stamp per job; otherwise every job is written
  // afresh and nothing is remembered.
  const bool stamped = list.stamps.size() == list.jobs.size();
  auto text = std::make_shared<std::string>();
  text->reserve(last_ ? last_->size() + 4096 : 0);
  *text += R"({"outputFolder":)" + json::write_text(json::Ordered(output_folder)) + R"(,"jobs":[)";
  std::unordered_map<std::uint64_t, Piece> pieces;
  pieces.reserve(list.jobs.size());
  for (std::size_t i = 0; i < list.jobs.size(); ++i) {
    const models::JobRecord& job = list.jobs[i];
    if (i > 0) *text += ',';
    const std::size_t offset = text->size();
    const auto kept = pieces_.find(job.id);
    // A job whose id and stamp match the last write copies its bytes out of the previous text at
    // the remembered offset and length instead of being serialized.
    if (stamped && kept != pieces_.end() && kept->second.stamp == list.stamps[i]) {
      text->append(*last_, kept->second.offset, kept->second.length);
    } else {
      *text += json::write_text(models::to_ordered(job));
    }
    // Offsets point into the new text, which becomes last_ below; jobs no longer listed drop out
    // because the map is rebuilt on each call.
    if (stamped) pieces[job.id] = Piece{list.stamps[i], offset, text->size() - offset};
  }
  *text += "],";
  *text += files_text_;
  last_ = std::move(text);
  pieces_ = std::move(pieces);
  return last_;
}

namespace {

// The raw folder names travel beside the colored list so ScanMemory can recolor them later without
// reading the disk.
struct Found {
  LibraryFiles files;
  std::vector<std::string> names;
};

std::vector<models::OutputFolder> colored(const std::map<std::string, std::string>& colors,
                                          const std::vector<std::string>& names) {
  std::vector<models::OutputFolder> folders;
  folders.reserve(names.size());
  for (const auto& name : names) {
    const auto color = colors.find(name);
    folders.push_back(
        {name, color == colors.end() ? std::string(kDefaultFolderColor) : color->second});
  }
  return folders;
}

Result<Found> scan_all(const database::Database& store, const std::string& output_folder,
                       const std::vector<models::JobRecord>& jobs,
                       const std::atomic<bool>* stopping) {
  auto stopped = [stopping] { return stopping && stopping->load(); };
  if (stopped()) return fail(std::string(kScanStopped));
  std::error_code ec;
  // The output folder is created if absent; an existing one is no error.
  std::filesystem::create_directories(output_folder, ec);
  if (ec) return fail(files::error_text(ec.value()));
  auto colors = store.folder_colors();
  if (!colors) return fail(colors.error());
  auto names = jobs::folder_paths(output_folder);
  if (!names) return fail(names.error());

  Found found;
  found.files.folders = colored(*colors, *names);
  found.names = std::move(*names);
  LibraryFiles& files = found.files;
  for (const auto& job : jobs) {
    for (const auto& artifact : job.artifacts) {
      // The stop flag is checked before every probe, so quitting breaks off a long scan between
      // two file-system calls.
      if (stopped()) return fail(std::string(kScanStopped));
      probe(artifact.path, artifact.path, files);
    }
  }
  for (const auto& folder : files.folders) {
    if (stopped()) return fail(std::string(kScanStopped));
    // Clips are keyed and probed by their recorded path; folders are keyed by name and probed at
    // the joined path.
    probe(folder.name, join(output_folder, folder.name), files);
  }
  return found;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A folder changed this close to a scan may change again within the same
// tick of a coarse file-system clock, or may have changed while the scan read
// it: its times cannot vouch for the next scan.
constexpr std::int64_t kRecentNs = 3'000'000'000;

}  // namespace

Result<LibraryFiles> scan_library_files(const database::Database& store,
                                        const std::string& output_folder,
                                        const std::vector<models::JobRecord>& jobs,
                                        const std::atomic<bool>* stopping) {
  auto found = scan_all(store, output_folder, jobs, stopping);
  if (!found) return fail(found.error());
  return std::move(found->files);
}

ScanMemory::ScanMemory()
    : ScanMemory([] {
        // The wall clock is used because it is compared with file change times, which the file
        // system records in wall-clock time.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return nanoseconds(now);
      }) {}

ScanMemory::ScanMemory(WallClock clock) : clock_(std::move(clock)) {}

ScanMemory::Stamp ScanMemory::stamp(const std::string& path) {
  struct stat st {};
  // A failed stat yields a stamp with only the errno value, or -1 when errno is zero.
  if (::stat(path.c_str(), &st) != 0) return Stamp{errno == 0 ? -1 : errno};
  // Device and inode catch a folder replaced by another; change and modification times catch
  // entries added, removed or renamed inside it.
  return Stamp{0, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               nanoseconds(st.st_ctim), nanoseconds(st.st_mtim)};
}

bool ScanMemory::unchanged(const std::string& output_folder,
                           const std::vector<models::JobRecord>& jobs) const {
  // The memory applies only to the same folder text and the same artifact paths in the same order;
  // anything else means a full scan.
  if (output_folder != folder_) return false;
  std::size_t index = 0;
  for (const auto& job : jobs) {
    for (const auto& artifact : job.artifacts) {
      if (index >= clips_.size() || clips_[index] != artifact.path) return false;
      ++index;
    }
  }
  if (index != clips_.size()) return false;
  return std::ranges::all_of(stamps_,
                             [](const auto& kept) { return stamp(kept.first) == kept.second; });
}

void ScanMemory::remember(const std::string& output_folder,
                          const std::vector<models::JobRecord>& jobs,
                          std::vector<std::string> names, const LibraryFiles& files,
                          std::int64_t began_ns) {
  // The folders watched are the output folder, each named folder in it, and the folder holding
  // each clip, kept as a set so each is stat-ed once.
  std::set<std::string> folders{output_folder};
  for (const auto& name : names) folders.insert(join(output_folder, name));
  std::vector<std::string> clips;
  for (const auto& job : jobs) {
    for (const auto& artifact : job.artifacts) {
      clips.push_back(artifact.path);
      folders.insert(std::filesystem::path(artifact.path).parent_path().string());
    }
  }
  std::vector<std::pair<std::string, Stamp>> stamps;
  stamps.reserve(folders.size());
  for (const auto& folder : folders) {
    const Stamp seen = stamp(folder);
    // Example: a scan that began at T, with a folder last changed at T − 1 s, falls inside the 3 s
    // window, so nothing is remembered and the next call scans fully.
    if (seen.error == 0 && std::max(seen.changed_ns, seen.modified_ns) >= began_ns - kRecentNs) {
      return;
    }
    stamps.emplace_back(folder, seen);
  }
  // Fields change only after every stamp has passed; an early return leaves kept_ false, as scan
  // set it.
  kept_ = true;
  since_full_ = 0;
  folder_ = output_folder;
  clips_ = std::move(clips);
  names_ = std::move(names);
  stamps_ = std::move(stamps);
  files_ = files;
}

Result<LibraryFiles> ScanMemory::scan(const database::Database& store,
                                      const std::string& output_folder,
                                      const std::vector<models::JobRecord>& jobs,
                                      const std::atomic<bool>* stopping) {
  // A scan of another folder may hold the memory, maybe on a stalled mount:
  // this one then reads everything rather than wait.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return scan_library_files(store, output_folder, jobs, stopping);
  // After a full scan up to kFullEvery − 1 calls reuse the memory, so one call in every kFullEvery
  // reads the disk even when nothing seems changed.
  if (kept_ && since_full_ + 1 < kFullEvery && unchanged(output_folder, jobs)) {
    // Colors live in the store, not on disk, so they are read afresh even when the files are
    // reused.
    auto colors = store.folder_colors();
    if (!colors) return fail(colors.error());
    ++since_full_;
    LibraryFiles files = files_;
    files.folders = colored(*colors, names_);
    return files;
  }
  kept_ = false;
  // The time is taken before reading, so a folder changed during the scan falls inside the recent
  // window in remember.
  const std::int64_t began = clock_();
  auto found = scan_all(store, output_folder, jobs, stopping);
  if (!found) return fail(found.error());
  remember(output_folder, jobs, std::move(found->names), found->files, began);
  return std::move(found->files);
}

namespace {

// A scan may stall on the file system (a stalled mount, a desktop asking for
// folder access) for as long as it likes: its thread shares everything it
// touches and is left to end on its own, so quitting never waits for it.
bool start_unjoined(std::function<void()> body) {
  try {
    // A failure to create the thread throws system_error, reported as false.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

LibraryScanCache::LibraryScanCache()
    : LibraryScanCache([] { return std::chrono::steady_clock::now(); }, &start_unjoined) {}

LibraryScanCache::LibraryScanCache(Clock clock, ThreadStart start)
    : clock_(std::move(clock)), start_(std::move(start)) {}

LibraryScanCache::~LibraryScanCache() {
  // Only sets the shared stop flag; detached scans hold the shared state and finish into it after
  // the cache is gone.
  stop_scans();
}

void LibraryScanCache::stop_scans() {
  std::lock_guard lock(state_->mutex);
  state_->stopping_flag->store(true);
}

LibraryFiles LibraryScanCache::get(const std::string& output_folder, Scan scan) {
  const Scanned scanned = read(output_folder, std::move(scan));
  LibraryFiles copy = *scanned.files;
  // While a scan has run three seconds or more, the waiting text replaces any error in the answer.
  if (scanned.waiting) copy.error = std::string(kWaitingForAccess);
  return copy;
}

LibraryScanCache::Scanned LibraryScanCache::read(const std::string& output_folder, Scan scan) {
  const std::string key = cache_key(output_folder);
  bool start_scan = false;
  Scanned scanned;
  {
    std::lock_guard lock(state_->mutex);
    Entry& entry = state_->entries[key];
    const auto now = clock_();
    // A new scan starts only when none runs for this key, the cache is not stopping, and at least
    // two whole seconds have passed since the last start.
    if (!state_->stopped() && !entry.scanning &&
        (!entry.started || whole_seconds(now - *entry.started) >= 2)) {
      entry.scanning = true;
      entry.started = now;
      start_scan = true;
    }
    // The answer is always the last finished result; a scan started by this call shows up on a
    // later one.
    scanned.files = entry.files;
    scanned.version = entry.version;
    // A scan started at t = 0 and still running at t = 3.4 gives whole_seconds 3, so waiting is
    // set; the call that starts a scan never reports waiting.
    scanned.waiting = !start_scan && entry.scanning && whole_seconds(now - *entry.started) >= 3;
  }
  if (start_scan) {
    const bool started = start_([state = state_, key, scan = std::move(scan)] {
      // Starts as a failure so an exception of unknown type still reaches finish as a failed scan,
      // and finish runs on every path to clear the scanning flag.
      Result<LibraryFiles> result = fail(std::string("Library scan failed"));
      try {
        result = scan();
      } catch (const std::exception& error) {
        result = fail(std::string(error.what()));
      } catch (...) {
      }
      state->finish(key, std::move(result));
    });
    if (!started) {
      // Without a thread nothing would ever clear the flag, and the folder
      // would never be scanned again: try again on a later snapshot.
      std::lock_guard lock(state_->mutex);
      Entry& entry = state_->entries[key];
      entry.scanning = false;
      entry.started.reset();
    }
  }
  return scanned;
}

void LibraryScanCache::State::finish(const std::string& key, Result<LibraryFiles> result) {
  std::lock_guard lock(mutex);
  Entry& entry = entries[key];
  entry.scanning = false;
  if (stopped()) return;  // a scan broken off at the end shows nothing
  LibraryFiles files;
  if (result) {
    files = std::move(*result);
  } else {
    // A failed scan keeps the last good files and only adds the prefixed error text.
    files = *entry.files;
    files.error = "Could not read your output folder: " + result.error();
  }
  // An unchanged result keeps the old version, so answer sees the same inputs and returns its
  // stored text.
  if (files == *entry.files) return;
  entry.files = std::make_shared<const LibraryFiles>(std::move(files));
  entry.version = next_version();
}

LibraryScanCache::Answer LibraryScanCache::answer(const AnswerInputs& inputs,
                                                  const jobs::JobList& list,
                                                  const LibraryFiles& files) {
  std::lock_guard lock(answer_mutex_);
  // Identical inputs return the stored Answer, same version string included, without writing
  // anything.
  if (answer_ && answer_->first == inputs) return answer_->second;
  std::shared_ptr<const std::string> text;
  if (!inputs.waiting) {
    // The FilesKey pairs the scan version with the waiting flag, so the files text is rewritten
    // when either changes.
    text = writer_.write(inputs.output_folder, list, files, {inputs.scan_version, false});
  } else {
    LibraryFiles shown = files;
    shown.error = std::string(kWaitingForAccess);
    text = writer_.write(inputs.output_folder, list, shown, {inputs.scan_version, true});
  }
  // Each new answer draws a fresh number from the count shared with scan versions, prefixed with
  // this process's random part.
  Answer made{answer_version(), std::move(text)};
  answer_.emplace(inputs, made);
  return made;
}

namespace {

// The scan of `folder` over the jobs of one reading of the list; it owns
// what it reads, and stops with the cache.
LibraryScanCache::Scan scan_of(const jobs::JobQueue& queue, const LibraryScanCache& cache,
                               const std::string& folder, jobs::SharedJobList list) {
  // The scan holds the store, the cache's memory, its own folder text, the shared job list and the
  // stop flag, so it runs on after the caller returns.
  return [store = queue.store(), memory = cache.memory(), folder, list = std::move(list),
          stopping = cache.stopping()] {
    return memory->scan(store, folder, list->jobs, stopping.get());
  };
}

}  // namespace

Result<LibrarySnapshot> library_snapshot(const jobs::JobQueue& queue, LibraryScanCache& cache) {
  auto list = queue.current_list();
  if (!list) return fail(list.error());
  LibrarySnapshot snapshot;
  // The shown output folder comes from output_dir, while the scan and its cache key use
  // snapshot_output_dir.
  snapshot.output_folder = queue.output_dir();
  snapshot.jobs = (*list)->jobs;
  const std::string folder = queue.snapshot_output_dir().string();
  snapshot.files = cache.get(folder, scan_of(queue, cache, folder, *list));
  return snapshot;
}

Result<LibraryScanCache::Answer> library_snapshot_answer(const jobs::JobQueue& queue,
                                                         LibraryScanCache& cache) {
  auto list = queue.current_list();
  if (!list) return fail(list.error());
  const std::string output_folder = queue.output_dir();
  const std::string folder = queue.snapshot_output_dir().string();
  const LibraryScanCache::Scanned scanned =
      cache.read(folder, scan_of(queue, cache, folder, *list));
  // The memo key is the list version, both folder texts, the scan version and the waiting flag;
  // any change yields a new answer.
  const LibraryScanCache::AnswerInputs inputs{(*list)->version, output_folder, folder,
                                              scanned.version, scanned.waiting};
  return cache.answer(inputs, **list, *scanned.files);
}

}  // namespace library
