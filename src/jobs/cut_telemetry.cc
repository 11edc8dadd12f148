/*
 * Builds the final-state record of a cut request and hands it on for upload. Small formatters
 * (event time, four-decimal numbers, clip duration, the sanitised diagnostic) feed telemetry_event
 * and media_telemetry, and final_state_record merges a FinalState with the media facts of the
 * batch. terminal_payload fills a FinalState for a request the worker never finished;
 * queue_terminal stores that record through the database's queue_telemetry, and report_terminal
 * then uploads it and acknowledges it with ack_telemetry on success.
 */
#include "jobs/cut_telemetry.h"

#include <fmt/format.h>
#include <ctime>
#include <vector>

#include "jobs/services.h"
#include "store/base/utf8.h"

namespace jobs {
namespace {

constexpr std::size_t kDiagnosticMaxChars = 240;

constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Days 11 to 13 take "th" before the last digit is looked at: 12 gives "th", 22 gives "nd", 31
// gives "st".
std::string_view ordinal_suffix(int day) {
  if (day >= 11 && day <= 13) return "th";
  switch (day % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

// Lines as at line feeds; a carriage return before the feed belongs to the break
// and a final feed starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // The carriage return is dropped only when a feed follows it, so a last line with no feed
    // keeps a trailing "\r".
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    // Empty lines between feeds are kept: "a\n\nb" gives "a", "", "b"; after a final feed the text
    // is empty and the loop ends.
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// Steps one character at a time with text::next_char, which advances pos; `at` holds the byte
// where that character starts, so a word ends just before the white space that closes it, and runs
// of white space yield no empty words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_char(line, pos);
    if (text::is_white_space(c)) {
      if (in_word) words.push_back(line.substr(word_start, at - word_start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  if (in_word) words.push_back(line.substr(word_start));
  return words;
}

}  // namespace

std::string event_time_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since_epoch = at.time_since_epoch();
  // Flooring keeps the millisecond part non-negative before the epoch: -1.5 s gives seconds -2 and
  // 500 ms.
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Hour 0 shows as 12 AM, hour 12 as 12 PM, hour 15 as 3 PM.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}.{:02}.{:02}.{:03} {}, {}{} {}, {}", hour12, tm.tm_min, tm.tm_sec, millis,
                     tm.tm_hour < 12 ? "AM" : "PM", tm.tm_mday, ordinal_suffix(tm.tm_mday),
                     kMonths[tm.tm_mon], tm.tm_year + 1900);
}

json::Value telemetry_event(std::string_view event, std::optional<std::string_view> reason,
                            std::chrono::system_clock::time_point at) {
  json::Value value = json::Value::object();
  value["at_utc"] = event_time_text(at);
  value["event"] = std::string(event);
  if (reason && !reason->empty()) value["reason"] = std::string(*reason);
  return value;
}

std::string safe_diagnostic(std::string_view raw) {
  const std::string decoded = text::decode_lossy(raw);
  const std::vector<std::string_view> lines = split_lines(decoded);
  std::string_view chosen;
  bool found = false;
  // Scans from the last line backwards: "error: x\n  \n" picks "error: x".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!text::trim(*it).empty()) {
      chosen = text::trim(*it);
      found = true;
      break;
    }
  }
  if (!found) return "Unknown error";
  std::string joined;
  for (std::string_view word : split_words(chosen)) {
    if (!joined.empty()) joined += ' ';
    if (word.starts_with("http://") || word.starts_with("https://")) {
      joined += "[url]";
    } else {
      joined += word;
    }
  }
  // The limit applies after the replacements, so each "[url]" counts towards the 240 characters.
  return text::truncate_chars(joined, kDiagnosticMaxChars);
}

std::string four_decimals(double value) {
  return fmt::format("{:.4f}", value);
}

std::string clip_duration_text(std::uint64_t milliseconds) {
  // The trailing "0" makes four decimals: 5 ms gives "0.0050".
  return fmt::format("{}.{:03}0", milliseconds / 1000, milliseconds % 1000);
}

}  // namespace jobs

namespace jobs {
namespace {

constexpr std::size_t kTitleMaxChars = 500;
constexpr std::size_t kChannelMaxChars = 200;
constexpr std::size_t kTerminalReasonMaxChars = 500;

struct TitleAndChannel {
  std::string title;
  std::string channel;
};

// A local source gives its own title and no channel. For YouTube the request's title is used
// unless a cache entry, keyed by URL and the preset's quality height and read at the current time
// in seconds, is an object; then each of title and channel is replaced on its own, only when it is
// a string. A null db, a failed key or lookup, or a missing entry leaves the request's facts.
TitleAndChannel title_and_channel(const models::CaptureBatch& batch, const database::Database* db) {
  if (const auto* local = batch.source.local()) return {local->title, ""};
  // Precondition: a source that is not local must be YouTube, since this pointer is dereferenced
  // without a check.
  const auto& youtube = *batch.source.youtube();
  TitleAndChannel facts{youtube.title.value_or(""), ""};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (!db || now.count() <= 0) return facts;
  const std::optional<std::string> key =
      services::media_cache_key(youtube.url, batch.preset.quality_height);
  if (!key) return facts;
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  Result<std::optional<json::Value>> entry = db->media(*key, now_seconds);
  if (!entry || !*entry || !(*entry)->is_object()) return facts;
  const json::Value& value = **entry;
  if (auto it = value.find("title"); it != value.end() && it->is_string()) {
    facts.title = it->get<std::string>();
  }
  if (auto it = value.find("channel"); it != value.end() && it->is_string()) {
    facts.channel = it->get<std::string>();
  }
  return facts;
}

std::string media_kind_text(const models::CaptureBatch& batch) {
  // "unknown" for no ranges, "mixed" as soon as any range differs from the first, else the first
  // range's kind.
  if (batch.ranges.empty()) return "unknown";
  const models::MediaKind first = batch.ranges.front().media_kind;
  for (const models::ClipRange& range : batch.ranges) {
    if (range.media_kind != first) return "mixed";
  }
  return std::string(models::to_string(first));
}

}  // namespace

std::string cut_source_url(const models::CaptureBatch& batch) {
  const auto* youtube = batch.source.youtube();
  if (!youtube) return "";
  const std::optional<std::string> id = services::video_id(youtube->url);
  if (!id) return "";
  return "https://www.youtube.com/watch?v=" + *id;
}

json::Value media_telemetry(const models::CaptureBatch& batch,
                            const std::vector<models::Artifact>* artifacts,
                            const database::Database* media_cache) {
  const TitleAndChannel facts = title_and_channel(batch, media_cache);
  json::Value media = json::Value::object();
  media["app_version"] = MIVRA_VERSION;
  media["channel_name"] = text::truncate_chars(text::decode_lossy(facts.channel), kChannelMaxChars);
  std::uint64_t duration_ms = 0;
  json::Value ranges = json::Value::array();
  for (const models::ClipRange& range : batch.ranges) {
    // A range whose end is not after its start adds nothing; the sum saturates at UINT64_MAX
    // instead of wrapping.
    const std::uint64_t length = range.end_ms > range.start_ms ? range.end_ms - range.start_ms : 0;
    duration_ms = duration_ms > UINT64_MAX - length ? UINT64_MAX : duration_ms + length;
    json::Value cut = json::Value::object();
    // Milliseconds become fractional seconds: 1500 gives 1.5.
    cut["end_seconds"] = static_cast<double>(range.end_ms) / 1000.0;
    cut["start_seconds"] = static_cast<double>(range.start_ms) / 1000.0;
    ranges.push_back(std::move(cut));
  }
  media["clip_duration_seconds"] = clip_duration_text(duration_ms);
  media["media_kind"] = media_kind_text(batch);
  media["ranges"] = std::move(ranges);
  std::optional<std::uint32_t> height;
  // The tallest artifact that reports a height wins; with no artifacts or no heights the field is
  // JSON null.
  if (artifacts) {
    for (const models::Artifact& artifact : *artifacts) {
      if (artifact.height && (!height || *artifact.height > *height)) height = artifact.height;
    }
  }
  media["resolution_height"] = height ? json::Value(*height) : json::Value(nullptr);
  media["video_title"] = text::truncate_chars(text::decode_lossy(facts.title), kTitleMaxChars);
  return media;
}

json::Value final_state_record(const models::CaptureBatch& batch, FinalState state) {
  json::Value record = json::Value::object();
  record["cut_id"] = batch.request_id;
  record["source_url"] = cut_source_url(batch);
  record["capture_origin"] = batch.capture_origin;
  record["range_count"] = batch.ranges.size();
  record["status"] = std::move(state.status);
  record["method"] = std::move(state.method);
  record["media_source"] = std::move(state.media_source);
  record["retry_count"] = state.retry_count;
  record["media_resolve_seconds"] = four_decimals(static_cast<double>(state.resolve_ms) / 1000.0);
  record["download_seconds"] = four_decimals(static_cast<double>(state.download_ms) / 1000.0);
  record["processing_seconds"] = four_decimals(static_cast<double>(state.processing_ms) / 1000.0);
  // Decimal megabytes: 2,500,000 bytes gives "2.5000".
  record["file_size_mb"] = four_decimals(static_cast<double>(state.output_bytes) / 1'000'000.0);
  record["speed_mbps"] = four_decimals(state.speed_mbps);
  record["events"] = std::move(state.events);
  record["failure_code"] = std::move(state.failure_code);
  record["failure_reason"] = std::move(state.failure_reason);
  const json::Value media = media_telemetry(batch, state.artifacts, state.media_cache);
  // The media keys do not overlap any key written above, so copying them only adds fields.
  for (const auto& [key, value] : media.items()) record[key] = value;
  return record;
}

json::Value terminal_payload(const models::CaptureBatch& batch, std::string_view status,
                             std::string_view event, const database::Database* media_cache) {
  // Only "failed" gets a failure code and a reason, which is the event text itself cut to 500
  // characters; other statuses keep empty strings, zero timings and a null resolution height.
  const bool failed = status == "failed";
  FinalState state;
  state.status = std::string(status);
  state.events = json::Value::array({telemetry_event(event)});
  state.media_cache = media_cache;
  if (failed) {
    state.failure_code = "processing_failed";
    state.failure_reason = text::truncate_chars(text::decode_lossy(event), kTerminalReasonMaxChars);
  }
  return final_state_record(batch, std::move(state));
}

TerminalReport queue_terminal(const database::Database& db, const models::CaptureBatch& batch,
                              std::string_view status, std::string_view event) {
  json::Value record = terminal_payload(batch, status, event, &db);
  // queued is true only when the outbox write succeeded; the record is returned either way so an
  // unqueued one can still be uploaded inline.
  const bool queued = db.queue_telemetry(batch.request_id, record).has_value();
  return TerminalReport{batch.request_id, std::move(record), queued};
}

namespace {

bool upload_now(const TerminalReport& report, const UploadRecord& upload,
                const database::Database& db) {
  // A missing upload function counts as a failed upload; the acknowledgement's result is ignored.
  if (!upload || !upload(report.record)) return false;
  (void)db.ack_telemetry(report.request_id, report.record);
  return true;
}

}  // namespace

Status report_terminal(TerminalReport report, const UploadRecord& upload,
                       const database::Database& db, const TaskRunner& run_task) {
  if (report.queued) {
    if (upload && run_task) {
      // The task holds copies of the report, the upload function and the database, so it can
      // outlive this call. A queued report with no upload or no runner is answered as a success
      // without any upload now.
      run_task([report = std::move(report), upload, db] { (void)upload_now(report, upload, db); });
    }
    return {};
  }
  // An unqueued record has no other copy, so the upload runs here and its failure becomes the
  // fixed kReportFailed message.
  if (upload_now(report, upload, db)) return {};
  return fail(std::string(kReportFailed));
}

}  // namespace jobs
