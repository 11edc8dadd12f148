#pragma once
// The final-state record of a cut request: timeline events, the sanitised
// failure text, media facts, and the queue-then-upload path used for requests
// that the worker never finished.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/notify.h"
#include "jobs/queue_options.h"
#include "store/base/json.h"
#include "store/base/result.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

// "3.07.09.042 PM, 21st March, 2025" for 15:07:09.042 UTC on 21 March 2025.
std::string event_time_text(std::chrono::system_clock::time_point at);

// {at_utc, event[, reason]}; an empty reason is left out.
json::Value telemetry_event(
    std::string_view event, std::optional<std::string_view> reason = std::nullopt,
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// Last non-blank line, web addresses as "[url]", single spaces, at most 240
// characters; "Unknown error" when nothing is left.
std::string safe_diagnostic(std::string_view text);

// A decimal with exactly four digits after the point ("0.0000", "1.2340").
std::string four_decimals(double value);

// Whole seconds, ".", three digits of milliseconds, "0": 12345 ms -> "12.3450".
std::string clip_duration_text(std::uint64_t milliseconds);

inline constexpr std::string_view kReportFailed =
    "Could not report this cut's final state. Reconnect and try again.";

// The watch-page link of a YouTube source with a video id; "" otherwise.
std::string cut_source_url(const models::CaptureBatch& batch);

// app_version, channel_name, clip_duration_seconds, media_kind, ranges,
// resolution_height, video_title. `artifacts` is null for a failed attempt.
// Title and channel come from a fresh entry of the media cache when there is
// one (`media_cache` may be null), else from the request.
json::Value media_telemetry(const models::CaptureBatch& batch,
                            const std::vector<models::Artifact>* artifacts,
                            const database::Database* media_cache);

// What sets one final-state record apart; the batch gives the rest.
struct FinalState {
  std::string status;  // "completed", "failed" or "cancelled"
  std::string method;
  std::string media_source = "unknown";
  std::uint32_t retry_count = 0;
  std::uint64_t resolve_ms = 0;
  std::uint64_t download_ms = 0;
  std::uint64_t processing_ms = 0;
  std::uint64_t output_bytes = 0;
  double speed_mbps = 0.0;
  json::Value events = json::Value::array();
  std::string failure_code;
  std::string failure_reason;
  // The produced files of a completed attempt; null otherwise.
  const std::vector<models::Artifact>* artifacts = nullptr;
  // Where the video's title and channel are looked up; may be null.
  const database::Database* media_cache = nullptr;
};

// The one record shape sent for every request, finished by the worker or not.
json::Value final_state_record(const models::CaptureBatch& batch, FinalState state);

// The record of a request that the worker never finished (refused, cancelled).
json::Value terminal_payload(const models::CaptureBatch& batch, std::string_view status,
                             std::string_view event, const database::Database* media_cache);

// A request's final-state record, put in the outbox or not.
struct TerminalReport {
  std::string request_id;
  json::Value record;
  bool queued = false;
};

// Puts the request's record in the outbox: a local write, fit for the
// callers' locks. The upload that follows is report_terminal's.
TerminalReport queue_terminal(const database::Database& db, const models::CaptureBatch& batch,
                              std::string_view status, std::string_view event);

// Uploads the record (acknowledging it on success). A queued record is
// uploaded by a task given to `run_task` and the answer comes at once: a
// dropped, halted or failed upload leaves the record to the flusher. One that
// could not be queued is uploaded before answering, and fails the report when
// that fails too. It may wait on the network: never call it under a lock.
Status report_terminal(TerminalReport report, const UploadRecord& upload,
                       const database::Database& db, const TaskRunner& run_task);

}  // namespace jobs
