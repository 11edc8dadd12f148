/*
 * Turns the facts of one finished attempt into a summary log line and a final-state record. Wall
 * time is split into resolution, download and processing phases, per-cut method reports are
 * totalled with saturating sums, a failure is reduced to a code and a closing event is appended to
 * the timeline. Helpers derive the job's method label, its media source and the single error line
 * that is stored or logged.
 */
#include "jobs/outcome.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "jobs/cut_telemetry.h"
#include "jobs/retry.h"
#include "store/base/elapsed.h"
#include "store/base/utf8.h"
#include "store/logger.h"

namespace jobs {
namespace {

constexpr std::size_t kErrorMaxChars = 250;

// The order decides job_method's answer: the first label here that any cut reported wins, whatever
// order the cuts are in.
constexpr std::array<std::string_view, 5> kMethodPriority = {
    "RANGE-SIDX-ZEROCOPY", "RANGE-SIDX-AUDIO", "RANGE-SIDX-EXACT", "RANGE-INDEXED-EXACT",
    "RANGE-INDEXED-AUDIO"};

// Clamps at the maximum instead of wrapping; for example, max - 1 plus 5 gives max.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The last line of a text split as at line feeds; none when the text has no line.
std::optional<std::string> last_line(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string_view body = raw;
  // One trailing feed is dropped so that text ending in a newline still yields its last line:
  // "a\nb\n" gives "b". A trailing carriage return is trimmed afterwards, which handles CRLF text.
  if (body.back() == '\n') body.remove_suffix(1);
  const std::size_t feed = body.rfind('\n');
  std::string_view line = feed == std::string_view::npos ? body : body.substr(feed + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return text::truncate_chars(text::decode_lossy(line), kErrorMaxChars);
}

// Files that are missing or cannot be sized are skipped, so the total counts only the files that
// can be measured now.
std::uint64_t output_bytes(const std::vector<models::Artifact>* artifacts) {
  if (!artifacts) return 0;
  std::uint64_t total = 0;
  for (const models::Artifact& artifact : *artifacts) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(artifact.path, ec);
    if (!ec) total = add_saturating(total, size);
  }
  return total;
}

std::string replace_underscores(std::string code) {
  std::ranges::replace(code, '_', ' ');
  return code;
}

}  // namespace

std::string job_method(const std::map<std::string, MethodReport>& reports) {
  for (std::string_view label : kMethodPriority) {
    for (const auto& [range, report] : reports) {
      if (report.label == label) return std::string(label);
    }
  }
  return "";
}

std::string media_source(const std::map<std::string, MethodReport>& reports) {
  if (reports.empty()) return "unknown";
  const auto cached =
      std::ranges::count_if(reports, [](const auto& entry) { return entry.second.cached; });
  if (cached == static_cast<std::ptrdiff_t>(reports.size())) return "cache";
  return cached > 0 ? "mixed" : "fresh";
}

// Checks run on the lowercased text in this order, so text containing both "429" and "403" yields
// http_429, and bot-check wording outranks "403".
std::string failure_code(std::string_view error_text) {
  const std::string lower = ascii_lower(error_text);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("429")) return "http_429";
  if (has("not a bot") || has("bot-check")) return "youtube_bot_check";
  if (has("403")) return "http_403";
  if (retryable_network_error(lower)) return "network";
  if (has("unsupported")) return "unsupported";
  return "processing_failed";
}

std::string stored_error_text(std::string_view error_text) {
  return last_line(error_text).value_or("Download failed. Try again when connected.");
}

std::string logged_error_text(std::string_view error_text) {
  return last_line(error_text).value_or("Download failed");
}

Outcome summarise(const AttemptFacts& facts) {
  const bool completed = facts.artifacts != nullptr;
  // The three phases always sum to the total. Resolution runs up to the download start (the whole
  // total without one), download runs from there to the processing start, and processing takes the
  // rest. Example: total 10000, download at 3000, processing at 8000 gives 3000, 5000 and 2000.
  const std::uint64_t total = elapsed::millis_between(facts.start, facts.now);
  const std::uint64_t resolution =
      facts.download_start
          ? std::min(elapsed::millis_between(facts.start, *facts.download_start), total)
          : total;
  const std::uint64_t until_processing =
      facts.processing_start ? elapsed::millis_between(facts.start, *facts.processing_start)
                             : total;
  const std::uint64_t download = std::min(
      until_processing > resolution ? until_processing - resolution : 0, total - resolution);
  const std::uint64_t processing = total - resolution - download;

  std::uint64_t reported_bytes = 0, reported_download = 0, reported_resolution = 0;
  std::uint32_t reported_retries = 0;  // wraps, as the sum of 32-bit counts does
  for (const auto& [range, report] : facts.reports) {
    reported_bytes = add_saturating(reported_bytes, report.bytes);
    reported_download = add_saturating(reported_download, report.download_ms);
    reported_resolution = add_saturating(reported_resolution, report.resolve_ms);
    reported_retries += report.retries;
  }
  // The job's network failures and every cut's retries are added in 64 bits, then clamped to the
  // 32-bit field.
  const std::uint64_t retries_total = std::uint64_t{facts.attempt_count} + reported_retries;
  const std::uint32_t retry_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(retries_total, std::numeric_limits<std::uint32_t>::max()));
  const bool all_cached = !facts.reports.empty() && media_source(facts.reports) == "cache";
  const std::string status = completed ? "completed" : "failed";
  const std::string code = completed ? "" : failure_code(facts.error_text);

  // A timeline that is not an array is replaced by an empty one before the closing event is
  // appended.
  json::Value events = facts.timeline.is_array() ? facts.timeline : json::Value::array();
  if (completed) {
    events.push_back(telemetry_event("Cut completed"));
  } else {
    events.push_back(telemetry_event(
        "Cut failed", replace_underscores(code) + ": " + safe_diagnostic(facts.error_text)));
  }
  const std::uint64_t out_bytes = completed ? output_bytes(facts.artifacts) : 0;

  Outcome outcome;
  outcome.summary_line = fmt::format(
      "Job {}: {}; media ready in {} (cached: {}), transferred {} in {}, output {}", facts.job_id,
      status, logger::elapsed(reported_resolution), all_cached ? "true" : "false",
      logger::bytes(reported_bytes), logger::elapsed(reported_download), logger::bytes(out_bytes));

  // Megabytes (10^6 bytes) per second over the reported download time: 50,000,000 bytes in 4000 ms
  // gives 12.5. The record's download_ms is the wall-clock phase above, not this sum.
  const double speed = reported_download > 0 ? (static_cast<double>(reported_bytes) / 1'000'000.0) /
                                                   (static_cast<double>(reported_download) / 1000.0)
                                             : 0.0;
  FinalState state;
  state.status = status;
  state.method = job_method(facts.reports);
  state.media_source = media_source(facts.reports);
  state.retry_count = retry_count;
  state.resolve_ms = reported_resolution;
  state.download_ms = download;
  state.processing_ms = processing;
  state.output_bytes = out_bytes;
  state.speed_mbps = speed;
  state.events = std::move(events);
  state.failure_code = code;
  state.failure_reason = completed ? "" : safe_diagnostic(facts.error_text);
  state.artifacts = facts.artifacts;
  state.media_cache = facts.media_cache;
  outcome.record = final_state_record(*facts.batch, std::move(state));
  return outcome;
}

}  // namespace jobs
