#pragma once
// The records that every module exchanges: the capture request, the job as the
// interface and the extension see it, and the library around it.
//
// Each record has two writers: `to_ordered` / `to_text` keep declaration order
// (stored requests, command results, markers), `to_value` gives a value whose
// object keys are sorted (the extension bridge's replies). Readers from text
// or bytes refuse repeated keys and end their messages with
// " at line L column C"; readers of an already parsed value take a repeated
// key's last value and give no position.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/base/json.h"
#include "store/base/result.h"

namespace models {

// ---- Capture request ---------------------------------------------------------

// The capture origin a request takes when it names none.
std::string desktop_origin();

enum class MediaKind { Video, Audio };
enum class BatchOutput { Separate, Combined };

std::string_view to_string(MediaKind kind);
std::string_view to_string(BatchOutput output);

struct ProcessingPreset {
  std::optional<std::uint16_t> quality_height;  // none: best available
  bool operator==(const ProcessingPreset&) const = default;
};

struct Source {
  struct YouTube {
    std::string url;
    std::optional<std::string> title;
    bool operator==(const YouTube&) const = default;
  };
  struct Local {
    std::string path;
    std::string title;
    bool operator==(const Local&) const = default;
  };

  std::variant<YouTube, Local> value;

  Source() = default;
  Source(YouTube youtube) : value(std::move(youtube)) {}
  Source(Local local) : value(std::move(local)) {}

  bool is_youtube() const { return std::holds_alternative<YouTube>(value); }
  const YouTube* youtube() const { return std::get_if<YouTube>(&value); }
  const Local* local() const { return std::get_if<Local>(&value); }
  bool operator==(const Source&) const = default;
};

struct ClipRange {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  MediaKind media_kind = MediaKind::Video;
  bool operator==(const ClipRange&) const = default;
};

struct CaptureBatch {
  std::string request_id;
  std::string capture_origin = desktop_origin();
  Source source;
  BatchOutput output_mode = BatchOutput::Separate;
  ProcessingPreset preset;
  std::vector<ClipRange> ranges;
  bool operator==(const CaptureBatch&) const = default;
};

// ---- Job ---------------------------------------------------------------------

enum class JobStatus { Cancelled, Waiting, Queued, Processing, Completed, Failed };
enum class JobStage {
  Cancelled,
  Waiting,
  Queued,
  Preparing,
  Downloading,
  Cutting,
  Processing,
  Combining,
  Completed,
  Failed
};

std::string_view to_string(JobStatus status);
std::string_view to_string(JobStage stage);
// "Downloading": the form log lines use.
std::string_view display_name(JobStage stage);
// Store column texts; anything but an exact string reads as queued.
JobStatus job_status_from_text(std::string_view text);
JobStage job_stage_from_text(std::string_view text);
// Waiting, queued and processing.
bool is_active(JobStatus status);
// The stage a job takes together with a status (processing has none of its own).
std::optional<JobStage> stage_for(JobStatus status);

struct RangeProgress {
  JobStage stage = JobStage::Queued;
  std::optional<std::uint8_t> progress;  // 0 to 100
  std::optional<std::uint64_t> download_bytes;
  std::optional<std::uint16_t> resolution_height;
  bool operator==(const RangeProgress&) const = default;
};

enum class ArtifactKind { Video, Audio, Slide, Transcript };
std::string_view to_string(ArtifactKind kind);

struct Artifact {
  ArtifactKind kind = ArtifactKind::Video;
  std::string path;
  std::optional<std::string> range_id;  // none: made from several cuts
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const Artifact&) const = default;
};

// A staged file and the artifact it becomes when published.
using PublishEntry = std::pair<std::string, Artifact>;

struct JobRecord {
  std::uint64_t id = 0;
  CaptureBatch batch;  // written inline at the record's top level
  JobStatus status = JobStatus::Queued;
  JobStage stage = JobStage::Queued;
  std::optional<std::uint8_t> progress;                 // 0 to 100
  std::map<std::string, RangeProgress> range_progress;  // by cut id
  std::vector<Artifact> artifacts;
  std::optional<std::string> error;
  bool operator==(const JobRecord&) const = default;
};

// ---- Library -------------------------------------------------------------------

struct LibraryItem {
  struct Artifact {
    std::uint64_t job_id = 0;
    std::string path;
    bool operator==(const Artifact&) const = default;
  };
  struct Folder {
    std::string name;
    bool operator==(const Folder&) const = default;
  };
  struct Job {
    std::uint64_t job_id = 0;
    bool operator==(const Job&) const = default;
  };

  std::variant<Artifact, Folder, Job> value;

  LibraryItem() = default;
  LibraryItem(Artifact artifact) : value(std::move(artifact)) {}
  LibraryItem(Folder folder) : value(std::move(folder)) {}
  LibraryItem(Job job) : value(std::move(job)) {}
  bool operator==(const LibraryItem&) const = default;
};

struct OutputFolder {
  std::string name;   // relative to the output folder, "/" between levels
  std::string color;  // "#" and six hexadecimal digits
  bool operator==(const OutputFolder&) const = default;
};

// ---- Writers (never fail) ------------------------------------------------------

json::Ordered to_ordered(const ProcessingPreset& preset);
json::Ordered to_ordered(const Source& source);
json::Ordered to_ordered(const ClipRange& range);
json::Ordered to_ordered(const CaptureBatch& batch);
json::Ordered to_ordered(const RangeProgress& progress);
json::Ordered to_ordered(const Artifact& artifact);
json::Ordered to_ordered(const JobRecord& record);
json::Ordered to_ordered(const OutputFolder& folder);

json::Value to_value(const ProcessingPreset& preset);
json::Value to_value(const Source& source);
json::Value to_value(const ClipRange& range);
json::Value to_value(const CaptureBatch& batch);
json::Value to_value(const RangeProgress& progress);
json::Value to_value(const Artifact& artifact);
json::Value to_value(const JobRecord& record);
json::Value to_value(const OutputFolder& folder);

// Compact text in declaration order.
std::string to_text(const CaptureBatch& batch);
std::string to_text(const JobRecord& record);
std::string to_text(const std::vector<Artifact>& artifacts);
std::string to_text(const std::vector<PublishEntry>& publish_list);

// Puts `key` with the folder list into an object being written.
void write_folders(json::Ordered& object, std::string_view key,
                   const std::vector<OutputFolder>& folders);

// ---- Readers ---------------------------------------------------------------------

// Text and bytes readers: the stored request; a pending request file's batch.
Result<CaptureBatch> capture_batch_from_text(std::string_view text);
Result<CaptureBatch> capture_batch_from_bytes(std::string_view bytes);
// Parsed value readers: command arguments and bridge bodies.
Result<CaptureBatch> capture_batch_from_value(const json::Value& value);
Result<Source> source_from_value(const json::Value& value);
Result<ProcessingPreset> preset_from_value(const json::Value& value);

// A job row's artifacts_json; the completion marker; the publish list.
Result<std::vector<Artifact>> artifacts_from_text(std::string_view text);
Result<std::vector<Artifact>> artifacts_from_bytes(std::string_view bytes);
Result<std::vector<PublishEntry>> publish_list_from_bytes(std::string_view bytes);

// The `items` argument of the library commands.
Result<std::vector<LibraryItem>> library_items_from_value(const json::Value& value);
Result<LibraryItem> library_item_from_value(const json::Value& value);

// Node readers, for documents that hold a record inside (a pending request
// file's `batch`): faults keep their place in the whole document.
json::Read<CaptureBatch> read_capture_batch(const json::Node& node);
json::Read<Source> read_source(const json::Node& node);
json::Read<ProcessingPreset> read_preset(const json::Node& node);
json::Read<ClipRange> read_clip_range(const json::Node& node);
json::Read<Artifact> read_artifact(const json::Node& node);
json::Read<std::vector<Artifact>> read_artifacts(const json::Node& node);
json::Read<LibraryItem> read_library_item(const json::Node& node);

// A file named by its job: {"<id_key>": u64, "path": text}, other keys refused,
// with faults naming the record `what` ("struct CopyArtifact").
struct JobFile {
  std::uint64_t job_id = 0;
  std::string path;
};
json::Read<JobFile> read_job_file(const json::Node& node, std::string_view what,
                                  std::string_view id_key);

}  // namespace models
