#pragma once
// What one finished attempt of a job comes to: the summary log line and the
// final-state record, and the texts a failed job shows.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/json.h"
#include "store/database.h"
#include "store/models.h"

namespace jobs {

// How one cut obtained its media, as the processor reported it.
struct MethodReport {
  std::string label;
  std::uint64_t bytes = 0;
  std::uint64_t download_ms = 0;
  std::uint32_t retries = 0;
  std::uint64_t resolve_ms = 0;
  bool cached = false;
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct AttemptFacts {
  std::uint64_t job_id = 0;
  const models::CaptureBatch* batch = nullptr;
  SteadyTime start;
  SteadyTime now;
  std::optional<SteadyTime> download_start;
  std::optional<SteadyTime> processing_start;
  std::map<std::string, MethodReport> reports;  // by range id
  json::Value timeline = json::Value::array();
  std::uint32_t attempt_count = 0;  // the job's network failures so far
  // Completed: the produced files. Failed: none, and the error's display text.
  const std::vector<models::Artifact>* artifacts = nullptr;
  std::string error_text;
  // The store whose media cache names the video; may be null.
  const database::Database* media_cache = nullptr;
};

struct Outcome {
  json::Value record;
  std::string summary_line;
};

Outcome summarise(const AttemptFacts& facts);

// First of the fast-path labels that any cut reported, in priority order; "" when none.
std::string job_method(const std::map<std::string, MethodReport>& reports);
// "unknown", "cache", "mixed" or "fresh".
std::string media_source(const std::map<std::string, MethodReport>& reports);
// http_429, youtube_bot_check, http_403, network, unsupported or processing_failed.
std::string failure_code(std::string_view error_text);

// The job's stored error: the text's last line, at most 250 characters;
// "Download failed. Try again when connected." for an empty text.
std::string stored_error_text(std::string_view error_text);
// The same line for the log, "Download failed" for an empty text.
std::string logged_error_text(std::string_view error_text);

}  // namespace jobs
