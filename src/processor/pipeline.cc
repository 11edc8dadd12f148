#include "processor/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "processor/acquire.h"
#include "processor/cancellation/cancellation.h"
#include "processor/clip_probe.h"
#include "processor/crash_points.h"
#include "processor/job_tools.h"
#include "processor/naming.h"
#include "processor/progress_table.h"
#include "processor/transform.h"
#include "processor/validate.h"
#include "processor/work_files.h"
#include "store/base/files.h"
#include "store/base/utf8.h"
#include "tool_runtime/probe.h"
#include "tool_runtime/tools.h"

namespace processor {
namespace fs = std::filesystem;
namespace {

constexpr double kDurationToleranceS = 0.2;

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Io errors keep the system's error number.
ProcessStatus io_status(const files::SystemStatus& status) {
  if (!status) return process_fail(ProcessError::io(status.error().number));
  return {};
}

ProcessStatus sync_file(const fs::path& path) {
  return io_status(files::flush_file(path));
}

// A crash leaves the old content or the new one, never a torn file that a
// resume would trust. The temporary file has a fixed name: one a kill leaves
// behind in the clips folder is replaced by the next attempt, never left over.
ProcessStatus write_committed(const fs::path& path, std::string_view bytes) {
  return io_status(files::commit_file_through(
      path, path.parent_path() / (path.filename().string() + ".part"), bytes));
}

models::ArtifactKind artifact_kind(models::MediaKind kind) {
  return kind == models::MediaKind::Audio ? models::ArtifactKind::Audio
                                          : models::ArtifactKind::Video;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

void set_size(models::Artifact& artifact, const std::optional<Size>& size) {
  if (size) {
    artifact.width = size->first;
    artifact.height = size->second;
  }
}

// Runs `beside` on a thread of its own while `here` runs on this one; both
// have ended on return, and an exception of either reaches the caller. Without
// a thread, `beside` runs after `here`.
template <class Beside, class Here>
void side_by_side(Beside&& beside, Here&& here) {
  std::exception_ptr beside_failed;
  std::jthread thread;
  try {
    thread = std::jthread([&] {
      try {
        beside();
      } catch (...) {
        beside_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
  }
  here();
  if (thread.joinable()) {
    thread.join();
  } else {
    beside();
  }
  if (beside_failed) std::rethrow_exception(beside_failed);
}

// Renames are made durable with one flush per folder they moved into, however
// many files went there; on every way out, so a stop keeps what it moved.
class FolderFlushes {
 public:
  FolderFlushes() = default;
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;
  ~FolderFlushes() { flush(); }

  void moved_into(const fs::path& folder) { folders_.insert(folder); }
  void flush() {
    for (const auto& folder : folders_) (void)files::flush_folder(folder);
    folders_.clear();
  }

 private:
  std::set<fs::path> folders_;
};

struct Run {
  const models::CaptureBatch& batch;
  fs::path output_folder;
  fs::path staging;
  fs::path stage_folder;
  ProgressTable& table;
  const MethodCallback& method;
  const AcquireContext& acquire_context;
  bool wants_sizes;  // separate clips carry their picture size
  std::mutex transform_lock;
};

// A finished cut's clip and, when the run wants it, its picture size.
struct Clip {
  fs::path path;
  std::optional<Size> size;
};

double cut_seconds(const models::ClipRange& range) {
  return static_cast<double>(range.end_ms - range.start_ms) / 1000.0;
}

// The probe's answers for a file that ffprobe read but that holds nothing to play.
bool holds_no_media(const Error& probe_error) {
  return probe_error.kind() == ErrorKind::Unplayable;
}

// A run stopped between naming a clip and writing its range marker leaves a
// staged clip that no marker claims; it would make the cut's next clip take a
// " (2)" name. Such clips go before the cuts start.
void drop_unclaimed_clips(const fs::path& stage_folder, const fs::path& staging,
                          const std::vector<models::ClipRange>& ranges) {
  std::set<fs::path> claimed;
  for (const models::ClipRange& range : ranges) {
    if (auto text = files::read_all(staging / range_marker_name(range.id));
        text && !text->empty()) {
      claimed.insert(fs::path(*text));
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(stage_folder, ec)) {
    if (!claimed.contains(entry.path())) remove_quietly(entry.path());
  }
}

// A marker proves a finished cut only when its clip exists and is long enough.
std::optional<Clip> reusable_clip(const Run& run, const fs::path& marker,
                                  const models::ClipRange& range) {
  auto text = files::read_all(marker);
  if (!text || text->empty()) return std::nullopt;
  Clip clip{fs::path(*text), std::nullopt};
  if (!is_regular(clip.path)) return std::nullopt;
  const ClipProbe probe = probe_clip(clip.path);
  if (!probe.duration || *probe.duration + kDurationToleranceS < cut_seconds(range)) {
    return std::nullopt;
  }
  if (run.wants_sizes) clip.size = probe.size;
  return clip;
}

ProcessResult<Clip> one_cut(Run& run, const models::ClipRange& range, std::size_t index) {
  if (cancellation::current().cancelled()) return process_fail(ProcessError::cancelled());
  const ProgressFn progress = run.table.for_range(range.id, index);
  const fs::path marker = run.staging / range_marker_name(range.id);

  if (auto clip = reusable_clip(run, marker, range)) {
    progress(models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
    run.table.completed(range.id);
    return *clip;
  }

  progress(
      run.batch.source.is_youtube() ? models::JobStage::Preparing : models::JobStage::Downloading,
      std::nullopt, std::nullopt, std::nullopt);
  auto raw = acquire(run.batch, range, run.staging, progress, run.method, run.acquire_context);
  if (!raw) return process_fail(raw.error());

  ProcessResult<fs::path> named = [&] {
    std::lock_guard lock(run.transform_lock);
    const ProgressFn stage_only = [&progress](models::JobStage stage, auto, auto, auto) {
      progress(stage, std::nullopt, std::nullopt, std::nullopt);
    };
    return transform::apply(run.batch, range, raw->path, run.stage_folder, stage_only);
  }();
  if (!named) return process_fail(named.error());

  // A clip moved as it is keeps the probe that made sure of it; any other is
  // probed beside its flush.
  Clip clip{*named, std::nullopt};
  std::optional<ClipProbe> probe;
  if (transform::moves_as_is(range, raw->path)) probe = std::move(raw->probe);
  ProcessStatus flushed;
  if (probe) {
    flushed = sync_file(clip.path);
  } else {
    side_by_side([&] { flushed = sync_file(clip.path); }, [&] { probe = probe_clip(clip.path); });
  }
  if (run.wants_sizes) clip.size = probe->size;
  const Result<double>& seconds = probe->duration;
  if (!seconds && !holds_no_media(seconds.error())) {
    return process_fail(ProcessError::failed(seconds.error()));
  }
  // ffmpeg succeeds with an empty clip when the cut starts past the source's
  // end; that is the same case as a short source, not an unplayable one.
  if (!seconds || *seconds + kDurationToleranceS < cut_seconds(range)) {
    remove_quietly(*named);
    return process_fail(ProcessError::failed("The source ends before the requested cut"));
  }

  if (!flushed) return process_fail(flushed.error());
  if (auto written = write_committed(marker, clip.path.string()); !written) {
    return process_fail(written.error());
  }
  progress(models::JobStage::Processing, std::nullopt, std::nullopt, std::nullopt);
  run.table.completed(range.id);
  return clip;
}

// Never lets an exception leave a cut's thread: it becomes that cut's failure.
ProcessResult<Clip> guarded_cut(Run& run, const models::ClipRange& range, std::size_t index,
                                const Cancellation& handle) {
  try {
    return handle.enter([&] { return one_cut(run, range, index); });
  } catch (const std::exception& e) {
    return process_fail(ProcessError::failed(std::string("Cut failed: ") + e.what()));
  } catch (...) {
    return process_fail(ProcessError::failed("Cut failed"));
  }
}

ProcessResult<std::vector<fs::path>> run_cuts(Run& run,
                                              std::vector<models::Artifact>* staged_artifacts) {
  const Cancellation handle = cancellation::current();
  const auto& ranges = run.batch.ranges;
  std::vector<fs::path> clips;
  for (std::size_t chunk = 0; chunk * 2 < ranges.size(); ++chunk) {
    const std::size_t first = chunk * 2;
    const std::size_t count = std::min<std::size_t>(2, ranges.size() - first);
    std::vector<std::optional<ProcessResult<Clip>>> results(count);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t index = first + k;
      try {
        threads.emplace_back([&run, &ranges, &results, &handle, index, k] {
          results[k] = guarded_cut(run, ranges[index], index, handle);
        });
      } catch (const std::system_error& e) {
        results[k] = process_fail(ProcessError::failed(std::string("Cut failed: ") + e.what()));
      }
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t k = 0; k < count; ++k) {
      auto& result = *results[k];
      if (!result) return process_fail(result.error());
      clips.push_back(result->path);
      if (staged_artifacts) {
        const auto& range = ranges[first + k];
        models::Artifact artifact;
        artifact.kind = artifact_kind(range.media_kind);
        artifact.path = result->path.string();
        artifact.range_id = range.id;
        set_size(artifact, result->size);
        staged_artifacts->push_back(std::move(artifact));
      }
    }
  }
  return clips;
}

// The destinations are written down before anything moves: a run stopped
// after this point finishes the same list, so each file reaches the library
// once, under the name chosen here.
ProcessResult<std::vector<models::Artifact>> publish_listed(
    const Run& run, const std::vector<models::PublishEntry>& list) {
  const fs::path list_path = run.staging / kPublishListName;
  if (auto written = write_committed(list_path, models::to_text(list)); !written) {
    return process_fail(written.error());
  }
  crash_point("publish-list");
  return publish(list_path, run.output_folder / completion_marker_name(run.batch.request_id),
                 run.staging);
}

ProcessResult<std::vector<models::Artifact>> publish_separate(
    Run& run, const std::vector<models::Artifact>& staged) {
  const bool several = staged.size() > 1;
  const fs::path target =
      several ? available_path(run.output_folder, source_name(run.batch)) : run.output_folder;
  std::vector<models::PublishEntry> list;
  for (const auto& artifact : staged) {
    std::string name = fs::path(artifact.path).filename().string();
    if (!text::is_valid_utf8(name)) name = "Clip.mp4";
    models::Artifact published = artifact;
    published.path = available_path(target, name).string();
    list.emplace_back(artifact.path, std::move(published));
  }
  return publish_listed(run, list);
}

ProcessStatus write_concat_list(const fs::path& list, const std::vector<fs::path>& clips) {
  const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return process_fail(ProcessError::io(errno));
  const std::string text = combine(clips);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return process_fail(ProcessError::io(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

// ffmpeg joins the clips inside the staging folder (a cancel kills it there);
// the finished file is then published like separate clips.
ProcessResult<std::vector<models::Artifact>> join_combined(Run& run,
                                                           const ProgressCallback& progress,
                                                           const std::vector<fs::path>& clips) {
  if (progress) progress(models::JobStage::Combining, 95, std::nullopt, std::nullopt);
  const fs::path list = run.staging / "concat.txt";
  if (auto written = write_concat_list(list, clips); !written) return process_fail(written.error());
  const auto kind = run.batch.ranges.front().media_kind;
  const std::string ext = kind == models::MediaKind::Audio ? "mp3" : "mp4";
  const std::string name = source_name(run.batch) + " clips." + ext;

  const fs::path joined = run.staging / ("joined." + ext);
  tool_runtime::Command command{tool_runtime::tool("ffmpeg").string(), {}};
  command.add({"-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
               joined.string()});
  if (auto ran = job_tools::run(command); !ran) {
    remove_quietly(joined);
    return process_fail(ran.error());
  }
  models::Artifact artifact;
  artifact.kind = artifact_kind(kind);
  artifact.path = available_path(run.output_folder, name).string();
  set_size(artifact, tool_runtime::probe::dimensions(joined));
  return publish_listed(run, {{joined.string(), std::move(artifact)}});
}

}  // namespace

std::string staging_folder_name(const std::string& request_id) {
  return ".mivra-" + request_id;
}

std::string completion_marker_name(const std::string& request_id) {
  return ".mivra-" + request_id + ".completed.json";
}

std::string range_marker_name(const std::string& range_id) {
  return range_id + ".range.json";
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: check, then rename (a small window remains).
  if (exists_no_follow(to)) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

std::string combine(const std::vector<fs::path>& clips) {
  std::string text;
  for (const auto& clip : clips) {
    text += "file '";
    for (char c : clip.string()) {
      if (c == '\'') {
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += "'\n";
  }
  return text;
}

ProcessResult<std::vector<models::Artifact>> publish(const fs::path& publish_list,
                                                     const fs::path& completion_marker,
                                                     const fs::path& staging_folder) {
  if (auto fenced = cancellation::current().begin_publish(); !fenced) {
    return process_fail(fenced.error());
  }
  std::string bytes;
  {
    const int fd = ::open(publish_list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return process_fail(ProcessError::io(errno));
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return process_fail(ProcessError::io(err));
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  auto list = models::publish_list_from_bytes(bytes);
  if (!list) return process_fail(ProcessError::failed(list.error()));

  std::vector<models::Artifact> published;
  FolderFlushes flushes;
  for (const auto& [staged_text, artifact] : *list) {
    const fs::path staged(staged_text);
    const fs::path final_path(artifact.path);
    if (is_regular(staged)) {
      if (auto created = create_folders(final_path.parent_path()); !created) {
        return process_fail(created.error());
      }
      if (exists_no_follow(final_path)) {
        return process_fail(
            ProcessError::message("Output already exists; choose a different folder"));
      }
      if (auto synced = sync_file(staged); !synced) return process_fail(synced.error());
      const int err = rename_no_replace(staged, final_path);
      if (err == EEXIST) {
        return process_fail(
            ProcessError::message("Output already exists; choose a different folder"));
      }
      if (err != 0) return process_fail(ProcessError::io(err));
      flushes.moved_into(final_path.parent_path());
      crash_point("publish-rename");
    } else if (!is_regular(final_path)) {
      return process_fail(ProcessError::missing_output());
    }
    published.push_back(artifact);
  }
  // The clips' names are durable before the marker that lists them.
  flushes.flush();
  if (auto written = write_committed(completion_marker, models::to_text(published)); !written) {
    return process_fail(written.error());
  }
  crash_point("completion-marker");
  remove_all_quietly(staging_folder);
  return published;
}

ProcessResult<std::vector<models::Artifact>> process_batch_with_methods(
    const models::CaptureBatch& batch, const fs::path& output_folder_in,
    const ProgressCallback& progress, const RangeCallback& range_progress,
    const MethodCallback& method, const AcquireContext& context) {
  if (cancellation::current().cancelled()) return process_fail(ProcessError::cancelled());
  if (auto valid = validate_batch(batch); !valid) return process_fail(valid.error());

  // Every path handed to ffmpeg is absolute: a relative "name:..." would be
  // read as a protocol.
  std::error_code ec;
  const fs::path output_folder = fs::absolute(output_folder_in, ec);
  if (ec) return process_fail(ProcessError::io(ec));
  if (auto created = create_folders(output_folder); !created) return process_fail(created.error());

  const fs::path staging = output_folder / staging_folder_name(batch.request_id);
  const fs::path marker = output_folder / completion_marker_name(batch.request_id);
  if (auto bytes = files::read_all(marker)) {
    if (auto artifacts = models::artifacts_from_bytes(*bytes)) {
      const bool all_there = std::all_of(artifacts->begin(), artifacts->end(),
                                         [](const auto& a) { return is_regular(a.path); });
      if (all_there) {
        if (auto fenced = cancellation::current().begin_publish(); !fenced) {
          return process_fail(fenced.error());
        }
        // Whatever an interrupted run left staged is no longer needed.
        remove_all_quietly(staging);
        return *artifacts;
      }
    }
  }

  if (auto created = create_folders(staging); !created) return process_fail(created.error());
  const fs::path list_path = staging / kPublishListName;
  if (is_regular(list_path)) return publish(list_path, marker, staging);

  const bool combined = batch.output_mode == models::BatchOutput::Combined;
  const fs::path stage_folder = staging / (combined ? "ranges" : "exports");
  if (auto created = create_folders(stage_folder); !created) return process_fail(created.error());
  drop_unclaimed_clips(stage_folder, staging, batch.ranges);

  ProgressTable table(batch.ranges.size(), progress, range_progress);
  Run run{batch, output_folder, staging, stage_folder, table, method, context, !combined, {}};
  std::vector<models::Artifact> staged;
  auto clips = run_cuts(run, combined ? nullptr : &staged);
  if (!clips) return process_fail(clips.error());

  auto result = combined ? join_combined(run, progress, *clips) : publish_separate(run, staged);
  if (result) remove_all_quietly(staging);
  return result;
}

}  // namespace processor
