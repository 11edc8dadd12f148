/*
 * Converts the job store's model types to JSON and back. Enum values map to text by their index in
 * fixed name arrays. One templated builder per record feeds both json::Ordered, which keeps
 * insertion order and is used for stored text, and json::Value, which sorts its keys. Readers walk
 * a json::Node through ObjectReader, gather fields into optionals, then report the first missing
 * required field. from_document parses text so that errors carry positions; from_parsed converts
 * an already parsed Value, whose nodes carry none.
 */
#include "store/models.h"

#include <array>

namespace models {

using json::Node;
using json::Read;
using json::read_list;

namespace {

// Each enum's underlying value must equal its index here, because both name_of and exact cast
// between the two. For example, JobStatus::Cancelled must be 0 to print as "cancelled".
constexpr std::array<std::string_view, 2> kMediaKinds = {"video", "audio"};
constexpr std::array<std::string_view, 2> kBatchOutputs = {"separate", "combined"};
// Index 0 is the YouTube variant and index 1 is the local one. source_json and read_source both
// rely on that order.
constexpr std::array<std::string_view, 2> kSourceKinds = {"youtube", "local"};
constexpr std::array<std::string_view, 6> kJobStatuses = {"cancelled",  "waiting",   "queued",
                                                          "processing", "completed", "failed"};
constexpr std::array<std::string_view, 10> kJobStages = {
    "cancelled", "waiting",    "queued",    "preparing", "downloading",
    "cutting",   "processing", "combining", "completed", "failed"};
// Parallel to kJobStages, with the same length and order, so display_name uses the same index.
constexpr std::array<std::string_view, 10> kJobStageNames = {
    "Cancelled", "Waiting",    "Queued",    "Preparing", "Downloading",
    "Cutting",   "Processing", "Combining", "Completed", "Failed"};
constexpr std::array<std::string_view, 4> kArtifactKinds = {"video", "audio", "slide",
                                                            "transcript"};
// read_library_item switches on this order: 0 is artifact, 1 is folder, and anything else is job.
constexpr std::array<std::string_view, 3> kLibraryItemKinds = {"artifact", "folder", "job"};

template <class Enum, std::size_t N>
std::string_view name_of(Enum value, const std::array<std::string_view, N>& names) {
  // The value must be one of the declared enumerators; there is no bounds check.
  return names[static_cast<std::size_t>(value)];
}

template <std::size_t N>
std::vector<std::string_view> names_list(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

template <class Enum, std::size_t N>
std::optional<Enum> exact(std::string_view text, const std::array<std::string_view, N>& names) {
  // Linear and case-sensitive, so "Queued" does not match "queued".
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace

std::string desktop_origin() {
  return "desktop";
}

std::string_view to_string(MediaKind kind) {
  return name_of(kind, kMediaKinds);
}
std::string_view to_string(BatchOutput output) {
  return name_of(output, kBatchOutputs);
}
std::string_view to_string(JobStatus status) {
  return name_of(status, kJobStatuses);
}
std::string_view to_string(JobStage stage) {
  return name_of(stage, kJobStages);
}
std::string_view to_string(ArtifactKind kind) {
  return name_of(kind, kArtifactKinds);
}
std::string_view display_name(JobStage stage) {
  return name_of(stage, kJobStageNames);
}

JobStatus job_status_from_text(std::string_view text) {
  // Unknown text falls back to Queued. For example, "done" reads back as JobStatus::Queued rather
  // than failing.
  return exact<JobStatus>(text, kJobStatuses).value_or(JobStatus::Queued);
}

JobStage job_stage_from_text(std::string_view text) {
  return exact<JobStage>(text, kJobStages).value_or(JobStage::Queued);
}

// Cancelled, Completed and Failed are final, so only these three count as active.
bool is_active(JobStatus status) {
  return status == JobStatus::Waiting || status == JobStatus::Queued ||
         status == JobStatus::Processing;
}

std::optional<JobStage> stage_for(JobStatus status) {
  switch (status) {
    case JobStatus::Cancelled:
      return JobStage::Cancelled;
    case JobStatus::Waiting:
      return JobStage::Waiting;
    case JobStatus::Queued:
      return JobStage::Queued;
    case JobStatus::Processing:
      // Processing spans several stages, from preparing to combining, so the status alone does not
      // pick one.
      return std::nullopt;
    case JobStatus::Completed:
      return JobStage::Completed;
    case JobStatus::Failed:
      return JobStage::Failed;
  }
  // Reached only for a value outside the declared enumerators.
  return std::nullopt;
}

// ---- Writers ---------------------------------------------------------------------
//
// One builder per record serves both writers: an ordered value keeps the order
// of insertion (declaration order), a plain value sorts its keys.

namespace {

template <class J, class T>
J nullable(const std::optional<T>& value) {
  // An empty optional writes an explicit null; the key is never left out.
  if (!value) return J(nullptr);
  // Every integral width is widened to uint64_t, so a uint16_t height of 720 and a uint32_t width
  // of 720 produce the same JSON number.
  if constexpr (std::is_integral_v<T>)
    return J(static_cast<std::uint64_t>(*value));
  else
    return J(*value);
}

template <class J>
J text(std::string_view s) {
  return J(std::string(s));
}

template <class J>
J preset_json(const ProcessingPreset& preset) {
  J out = J::object();
  out["qualityHeight"] = nullable<J>(preset.quality_height);
  return out;
}

template <class J>
J source_json(const Source& source) {
  J out = J::object();
  // If the source holds neither variant, the result is an empty object with no kind.
  if (const auto* yt = source.youtube()) {
    out["kind"] = text<J>(kSourceKinds[0]);
    out["url"] = yt->url;
    // The YouTube title may be null. The local title at the next branch is always written as a
    // string, matching read_local, which requires it.
    out["title"] = nullable<J>(yt->title);
  } else if (const auto* local = source.local()) {
    out["kind"] = text<J>(kSourceKinds[1]);
    out["path"] = local->path;
    out["title"] = local->title;
  }
  return out;
}

template <class J>
J range_json(const ClipRange& range) {
  J out = J::object();
  out["id"] = range.id;
  out["startMs"] = range.start_ms;
  out["endMs"] = range.end_ms;
  out["mediaKind"] = text<J>(to_string(range.media_kind));
  return out;
}

// The request's members, written into `out` (a request or a job record).
template <class J>
void put_batch(J& out, const CaptureBatch& batch) {
  // A JobRecord also calls this, so a stored job carries the request's members flat at its top
  // level, next to id and status.
  out["requestId"] = batch.request_id;
  out["captureOrigin"] = batch.capture_origin;
  out["source"] = source_json<J>(batch.source);
  out["outputMode"] = text<J>(to_string(batch.output_mode));
  out["preset"] = preset_json<J>(batch.preset);
  J ranges = J::array();
  for (const auto& range : batch.ranges) ranges.push_back(range_json<J>(range));
  out["ranges"] = std::move(ranges);
}

template <class J>
J batch_json(const CaptureBatch& batch) {
  J out = J::object();
  put_batch(out, batch);
  return out;
}

template <class J>
J progress_json(const RangeProgress& progress) {
  J out = J::object();
  out["stage"] = text<J>(to_string(progress.stage));
  out["progress"] = nullable<J>(progress.progress);
  out["downloadBytes"] = nullable<J>(progress.download_bytes);
  out["resolutionHeight"] = nullable<J>(progress.resolution_height);
  return out;
}

template <class J>
J artifact_json(const Artifact& artifact) {
  J out = J::object();
  out["kind"] = text<J>(to_string(artifact.kind));
  out["path"] = artifact.path;
  out["rangeId"] = nullable<J>(artifact.range_id);
  out["width"] = nullable<J>(artifact.width);
  out["height"] = nullable<J>(artifact.height);
  return out;
}

template <class J>
J record_json(const JobRecord& record) {
  J out = J::object();
  out["id"] = record.id;
  put_batch(out, record.batch);
  out["status"] = text<J>(to_string(record.status));
  out["stage"] = text<J>(to_string(record.stage));
  out["progress"] = nullable<J>(record.progress);
  // Keyed by range id. In a json::Value the keys come out sorted, whatever order range_progress
  // iterates in.
  J progress = J::object();
  for (const auto& [range_id, range] : record.range_progress)
    progress[range_id] = progress_json<J>(range);
  out["rangeProgress"] = std::move(progress);
  J artifacts = J::array();
  for (const auto& artifact : record.artifacts) artifacts.push_back(artifact_json<J>(artifact));
  out["artifacts"] = std::move(artifacts);
  out["error"] = nullable<J>(record.error);
  return out;
}

template <class J>
J folder_json(const OutputFolder& folder) {
  J out = J::object();
  out["name"] = folder.name;
  out["color"] = folder.color;
  return out;
}

}  // namespace

json::Ordered to_ordered(const ProcessingPreset& preset) {
  return preset_json<json::Ordered>(preset);
}
json::Ordered to_ordered(const Source& source) {
  return source_json<json::Ordered>(source);
}
json::Ordered to_ordered(const ClipRange& range) {
  return range_json<json::Ordered>(range);
}
json::Ordered to_ordered(const CaptureBatch& batch) {
  return batch_json<json::Ordered>(batch);
}
json::Ordered to_ordered(const RangeProgress& progress) {
  return progress_json<json::Ordered>(progress);
}
json::Ordered to_ordered(const Artifact& artifact) {
  return artifact_json<json::Ordered>(artifact);
}
json::Ordered to_ordered(const JobRecord& record) {
  return record_json<json::Ordered>(record);
}
json::Ordered to_ordered(const OutputFolder& folder) {
  return folder_json<json::Ordered>(folder);
}

json::Value to_value(const ProcessingPreset& preset) {
  return preset_json<json::Value>(preset);
}
json::Value to_value(const Source& source) {
  return source_json<json::Value>(source);
}
json::Value to_value(const ClipRange& range) {
  return range_json<json::Value>(range);
}
json::Value to_value(const CaptureBatch& batch) {
  return batch_json<json::Value>(batch);
}
json::Value to_value(const RangeProgress& progress) {
  return progress_json<json::Value>(progress);
}
json::Value to_value(const Artifact& artifact) {
  return artifact_json<json::Value>(artifact);
}
json::Value to_value(const JobRecord& record) {
  return record_json<json::Value>(record);
}
json::Value to_value(const OutputFolder& folder) {
  return folder_json<json::Value>(folder);
}

std::string to_text(const CaptureBatch& batch) {
  return json::write_text(to_ordered(batch));
}
std::string to_text(const JobRecord& record) {
  return json::write_text(to_ordered(record));
}

std::string to_text(const std::vector<Artifact>& artifacts) {
  json::Ordered out = json::Ordered::array();
  for (const auto& artifact : artifacts) out.push_back(to_ordered(artifact));
  return json::write_text(out);
}

// Each entry becomes a two-element array, [staged, artifact]. read_publish_entry requires exactly
// this shape.
std::string to_text(const std::vector<PublishEntry>& publish_list) {
  json::Ordered out = json::Ordered::array();
  for (const auto& [staged, artifact] : publish_list)
    out.push_back(json::Ordered::array({staged, to_ordered(artifact)}));
  return json::write_text(out);
}

// Replaces whatever value `object` already holds at `key`.
void write_folders(json::Ordered& object, std::string_view key,
                   const std::vector<OutputFolder>& folders) {
  json::Ordered list = json::Ordered::array();
  for (const auto& folder : folders) list.push_back(to_ordered(folder));
  object[std::string(key)] = std::move(list);
}

// ---- Readers ---------------------------------------------------------------------

namespace {

Read<void> done() {
  return {};
}

template <class T>
Read<void> assign_nullable(std::optional<T>& slot, const Node& value,
                           Read<T> (*reader)(const Node&)) {
  // An explicit null clears the slot, even if an earlier member had set it.
  if (value.is_null()) {
    slot.reset();
    return done();
  }
  return json::assign(slot, reader(value));
}

template <class Enum, std::size_t N>
Read<Enum> read_enum(const Node& node, const std::array<std::string_view, N>& names) {
  auto index = json::read_variant(node, names_list(names));
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

// An internally tagged union: the tag may stand anywhere among the members.
// The tag is checked in document order while the object is taken in; the
// variant is read afterwards from the whole object, so its faults point at
// the object's end.
template <std::size_t N>
Read<std::size_t> read_tag(const Node& node, std::string_view what,
                           const std::array<std::string_view, N>& names) {
  // A non-object is reported at its end, in line with at_end_of.
  if (!node.is_object()) {
    json::ReadError e = json::invalid_type(node, what);
    e.at = node.end;
    return std::unexpected(std::move(e));
  }
  std::optional<std::size_t> tag;
  // Every member is scanned. A second kind fails at its key even when the first was valid, before
  // the variant's own fields are read.
  for (const auto& m : node.members) {
    if (m.key != "kind") continue;
    if (tag) return json::read_error("duplicate field `kind`", m.key_end);
    auto index = json::read_variant(m.value, names_list(names));
    if (!index) {
      json::ReadError e = std::move(index.error());
      // Only fills in a position that read_variant left unknown.
      if (!e.at.known()) e.at = m.value.end;
      return std::unexpected(std::move(e));
    }
    tag = *index;
  }
  // For example, {"url":"x"} fails here, at the closing brace, before read_youtube runs.
  if (!tag) return json::read_error("missing field `kind`", node.end);
  return *tag;
}

template <class T>
Read<T> at_end_of(const Node& node, Read<T> result) {
  if (!result) result.error().at = node.end;
  return result;
}

Read<Source::YouTube> read_youtube(const Node& node) {
  std::optional<std::string> url;
  std::optional<std::string> title;
  json::ObjectReader reader(node, "struct variant Source::YouTube", {"url", "title"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    // Any key other than url is read as title.
    if (key == "url") return json::assign(url, json::read_string(value));
    return assign_nullable(title, value, json::read_string);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!url) return std::unexpected(reader.missing("url"));
  return Source::YouTube{std::move(*url), std::move(title)};
}

Read<Source::Local> read_local(const Node& node) {
  std::optional<std::string> path;
  std::optional<std::string> title;
  json::ObjectReader reader(node, "struct variant Source::Local", {"path", "title"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    if (key == "path") return json::assign(path, json::read_string(value));
    return json::assign(title, json::read_string(value));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!path) return std::unexpected(reader.missing("path"));
  if (!title) return std::unexpected(reader.missing("title"));
  return Source::Local{std::move(*path), std::move(*title)};
}

Read<LibraryItem::Artifact> read_item_artifact(const Node& node) {
  // Shares read_job_file's shape, with the id stored under "jobId".
  auto file = read_job_file(node, "struct variant LibraryItem::Artifact", "jobId");
  if (!file) return std::unexpected(std::move(file.error()));
  return LibraryItem::Artifact{file->job_id, std::move(file->path)};
}

Read<LibraryItem::Folder> read_item_folder(const Node& node) {
  std::optional<std::string> name;
  json::ObjectReader reader(node, "struct variant LibraryItem::Folder", {"name"});
  auto ok = reader.each([&](std::string_view, const Node& value) -> Read<void> {
    return json::assign(name, json::read_string(value));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!name) return std::unexpected(reader.missing("name"));
  return LibraryItem::Folder{std::move(*name)};
}

Read<LibraryItem::Job> read_item_job(const Node& node) {
  std::optional<std::uint64_t> job_id;
  json::ObjectReader reader(node, "struct variant LibraryItem::Job", {"jobId"});
  auto ok = reader.each([&](std::string_view, const Node& value) -> Read<void> {
    return json::assign(job_id, json::read_u64(value));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!job_id) return std::unexpected(reader.missing("jobId"));
  return LibraryItem::Job{*job_id};
}

Read<PublishEntry> read_publish_entry(const Node& node) {
  constexpr std::string_view kPair = "a tuple of size 2";
  if (!node.is_array()) return std::unexpected(json::invalid_type(node, kPair));
  // For example, a three-element array gives "invalid length 3, expected a tuple of size 2" at the
  // array's end.
  if (node.items.size() != 2)
    return json::read_error(
        "invalid length " + std::to_string(node.items.size()) + ", expected " + std::string(kPair),
        node.end);
  auto staged = json::read_string(node.items[0]);
  if (!staged) {
    if (!staged.error().at.known()) staged.error().at = node.items[0].end;
    return std::unexpected(std::move(staged.error()));
  }
  // Artifact faults keep the positions read_artifact gives them.
  auto artifact = read_artifact(node.items[1]);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  return PublishEntry{std::move(*staged), std::move(*artifact)};
}

// Text and bytes: parse with positions, read, place the message.
template <class T>
Result<T> from_document(std::string_view text, Read<T> (*reader)(const Node&)) {
  auto tree = json::parse(text);
  // Parse errors pass through unchanged. Read errors go through text(), which places the message.
  if (!tree) return fail(tree.error());
  auto value = reader(*tree);
  if (!value) return fail(value.error().text());
  return std::move(*value);
}

// A parsed value holds each key once, in ascending order, and no positions.
template <class T>
Result<T> from_parsed(const json::Value& value, Read<T> (*reader)(const Node&)) {
  // Without positions, a read fault cannot point at a location in the source text.
  auto read = reader(json::from_value(value));
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

}  // namespace

Read<ProcessingPreset> read_preset(const Node& node) {
  // Default-constructed, so an absent qualityHeight keeps the default, and an empty object is a
  // valid preset.
  ProcessingPreset preset;
  json::ObjectReader reader(node, "struct ProcessingPreset", {"qualityHeight"});
  auto ok = reader.each([&](std::string_view, const Node& value) -> Read<void> {
    return assign_nullable(preset.quality_height, value, json::read_u16);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return preset;
}

Read<Source> read_source(const Node& node) {
  auto tag = read_tag(node, "internally tagged enum Source", kSourceKinds);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Any tag other than 0 reads the local variant, since read_tag returns only indices of
  // kSourceKinds.
  if (*tag == 0) {
    auto yt = at_end_of(node, read_youtube(node));
    if (!yt) return std::unexpected(std::move(yt.error()));
    return Source(std::move(*yt));
  }
  auto local = at_end_of(node, read_local(node));
  if (!local) return std::unexpected(std::move(local.error()));
  return Source(std::move(*local));
}

Read<ClipRange> read_clip_range(const Node& node) {
  std::optional<std::string> id;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<MediaKind> media_kind;
  json::ObjectReader reader(node, "struct ClipRange", {"id", "startMs", "endMs", "mediaKind"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    if (key == "id") return json::assign(id, json::read_string(value));
    if (key == "startMs") return json::assign(start_ms, json::read_u64(value));
    if (key == "endMs") return json::assign(end_ms, json::read_u64(value));
    return json::assign(media_kind, read_enum<MediaKind>(value, kMediaKinds));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // Missing fields are checked in a fixed order, so an object lacking both id and endMs reports
  // id.
  if (!id) return std::unexpected(reader.missing("id"));
  if (!start_ms) return std::unexpected(reader.missing("startMs"));
  if (!end_ms) return std::unexpected(reader.missing("endMs"));
  if (!media_kind) return std::unexpected(reader.missing("mediaKind"));
  return ClipRange{std::move(*id), *start_ms, *end_ms, *media_kind};
}

Read<CaptureBatch> read_capture_batch(const Node& node) {
  std::optional<std::string> request_id;
  std::optional<std::string> capture_origin;
  std::optional<Source> source;
  std::optional<BatchOutput> output_mode;
  std::optional<ProcessingPreset> preset;
  std::optional<std::vector<ClipRange>> ranges;
  json::ObjectReader reader(
      node, "struct CaptureBatch",
      {"requestId", "captureOrigin", "source", "outputMode", "preset", "ranges"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    if (key == "requestId") return json::assign(request_id, json::read_string(value));
    if (key == "captureOrigin") return json::assign(capture_origin, json::read_string(value));
    if (key == "source") return json::assign(source, read_source(value));
    if (key == "outputMode")
      return json::assign(output_mode, read_enum<BatchOutput>(value, kBatchOutputs));
    if (key == "preset") return json::assign(preset, read_preset(value));
    return json::assign(ranges, read_list(value, read_clip_range));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!request_id) return std::unexpected(reader.missing("requestId"));
  if (!source) return std::unexpected(reader.missing("source"));
  if (!output_mode) return std::unexpected(reader.missing("outputMode"));
  if (!preset) return std::unexpected(reader.missing("preset"));
  if (!ranges) return std::unexpected(reader.missing("ranges"));
  // captureOrigin is optional. When it is absent the batch gets desktop_origin(), which is
  // "desktop".
  return CaptureBatch{std::move(*request_id),
                      capture_origin ? std::move(*capture_origin) : desktop_origin(),
                      std::move(*source),
                      *output_mode,
                      *preset,
                      std::move(*ranges)};
}

Read<Artifact> read_artifact(const Node& node) {
  std::optional<ArtifactKind> kind;
  std::optional<std::string> path;
  // The optional members are filled in place. kind and path are staged in optionals so their
  // absence can be reported.
  Artifact artifact;
  json::ObjectReader reader(node, "struct Artifact",
                            {"kind", "path", "rangeId", "width", "height"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    if (key == "kind") return json::assign(kind, read_enum<ArtifactKind>(value, kArtifactKinds));
    if (key == "path") return json::assign(path, json::read_string(value));
    if (key == "rangeId") return assign_nullable(artifact.range_id, value, json::read_string);
    if (key == "width") return assign_nullable(artifact.width, value, json::read_u32);
    return assign_nullable(artifact.height, value, json::read_u32);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!kind) return std::unexpected(reader.missing("kind"));
  if (!path) return std::unexpected(reader.missing("path"));
  artifact.kind = *kind;
  artifact.path = std::move(*path);
  return artifact;
}

Read<std::vector<Artifact>> read_artifacts(const Node& node) {
  return read_list(node, read_artifact);
}

// `what` names the type in error messages. `id_key` lets one shape serve records that store the
// job id under different keys.
Read<JobFile> read_job_file(const Node& node, std::string_view what, std::string_view id_key) {
  std::optional<std::uint64_t> job_id;
  std::optional<std::string> path;
  json::ObjectReader reader(node, what, {id_key, "path"});
  auto ok = reader.each([&](std::string_view key, const Node& value) -> Read<void> {
    if (key == id_key) return json::assign(job_id, json::read_u64(value));
    return json::assign(path, json::read_string(value));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // The missing-field message uses the caller's key name, for example jobId.
  if (!job_id) return std::unexpected(reader.missing(id_key));
  if (!path) return std::unexpected(reader.missing("path"));
  return JobFile{*job_id, std::move(*path)};
}

Read<LibraryItem> read_library_item(const Node& node) {
  auto tag = read_tag(node, "internally tagged enum LibraryItem", kLibraryItemKinds);
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: {
      auto item = at_end_of(node, read_item_artifact(node));
      if (!item) return std::unexpected(std::move(item.error()));
      return LibraryItem(std::move(*item));
    }
    case 1: {
      auto item = at_end_of(node, read_item_folder(node));
      if (!item) return std::unexpected(std::move(item.error()));
      return LibraryItem(std::move(*item));
    }
    default: {
      auto item = at_end_of(node, read_item_job(node));
      if (!item) return std::unexpected(std::move(item.error()));
      // A Job holds only its id, so it is copied rather than moved.
      return LibraryItem(*item);
    }
  }
}

Result<CaptureBatch> capture_batch_from_text(std::string_view text) {
  return from_document(text, read_capture_batch);
}

// The parser checks UTF-8 itself, so bytes need no step of their own.
Result<CaptureBatch> capture_batch_from_bytes(std::string_view bytes) {
  return from_document(bytes, read_capture_batch);
}

Result<CaptureBatch> capture_batch_from_value(const json::Value& value) {
  return from_parsed(value, read_capture_batch);
}

Result<Source> source_from_value(const json::Value& value) {
  return from_parsed(value, read_source);
}

Result<ProcessingPreset> preset_from_value(const json::Value& value) {
  return from_parsed(value, read_preset);
}

Result<std::vector<Artifact>> artifacts_from_text(std::string_view text) {
  return from_document(text, read_artifacts);
}

Result<std::vector<Artifact>> artifacts_from_bytes(std::string_view bytes) {
  return from_document(bytes, read_artifacts);
}

Result<std::vector<PublishEntry>> publish_list_from_bytes(std::string_view bytes) {
  return from_document(
      bytes, +[](const Node& node) { return read_list(node, read_publish_entry); });
}

Result<std::vector<LibraryItem>> library_items_from_value(const json::Value& value) {
  // Same conversion as above, here for from_parsed. The value must be an array, and each element
  // is read as a tagged library item.
  return from_parsed(
      value, +[](const Node& node) { return read_list(node, read_library_item); });
}

Result<LibraryItem> library_item_from_value(const json::Value& value) {
  return from_parsed(value, read_library_item);
}

}  // namespace models
