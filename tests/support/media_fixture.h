/*
 * Helpers for media tests: make_media encodes short H.264/AAC clips from ffmpeg's lavfi
 * generators, range and local_batch build CaptureBatch values over a local source, and Recorder
 * hands out processor callbacks that log every report under one mutex for later queries. log_lines
 * and visible_entries read back what tools and runs left behind.
 */
#pragma once
// Media made at test time with ffmpeg's generators, batches over them, and
// recorders for the processor's callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "processor/callbacks.h"
#include "store/models.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"

namespace media_fixture {

namespace fs = std::filesystem;

// A clip of `seconds` with a 160x120 test picture and/or a sine tone.
inline void make_media(const fs::path& out, double seconds, bool video = true, bool audio = true) {
  // std::to_string prints six decimals, e.g. 1.5 becomes "1.500000", which goes into the
  // generator's duration in seconds.
  const std::string d = std::to_string(seconds);
  tool_runtime::Command command{"ffmpeg", {"-v", "error", "-y"}};
  // Both inputs come before the codec options and the output path, because ffmpeg applies options
  // to the file that follows them.
  if (video) command.add({"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=160x120:rate=25"});
  if (audio) command.add({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d});
  if (video) command.add({"-c:v", "libx264", "-preset", "ultrafast"});
  if (audio) command.add({"-c:a", "aac"});
  command.arg(out.string());
  const auto result = tool_runtime::capture(command);
  // A failed run ends this helper with a fatal failure showing ffmpeg's error output, or a note
  // that it never started.
  ASSERT_TRUE(result && result->status.success())
      << (result ? result->err : "ffmpeg did not start");
}

// The lines a tool stand-in logged; none when it never wrote its log.
inline std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> lines;
  // A missing log gives an empty list rather than an error.
  if (!fs::exists(log)) return lines;
  std::istringstream in(test_support::read_file(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline models::ClipRange range(std::string id, std::uint64_t start_ms, std::uint64_t end_ms,
                               models::MediaKind kind = models::MediaKind::Video) {
  return {std::move(id), start_ms, end_ms, kind};
}

inline models::CaptureBatch local_batch(const fs::path& source,
                                        std::vector<models::ClipRange> ranges,
                                        models::BatchOutput mode = models::BatchOutput::Separate,
                                        std::string request_id = "req-1") {
  models::CaptureBatch batch;
  batch.request_id = std::move(request_id);
  // The display name is always "Talk.mov", whatever the source file is called.
  batch.source = models::Source::Local{source.string(), "Talk.mov"};
  batch.output_mode = mode;
  batch.ranges = std::move(ranges);
  return batch;
}

struct RangeReport {
  std::string id;
  models::JobStage stage;
  std::optional<std::uint8_t> percent;
};

// Collects every callback, from any thread.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<models::JobStage, std::optional<std::uint8_t>>> batch;
  std::vector<RangeReport> ranges;
  int method_calls = 0;

  processor::ProgressCallback progress() {
    // The two trailing arguments are ignored; only stage and percent are kept, in call order.
    return [this](models::JobStage stage, std::optional<std::uint8_t> percent, auto, auto) {
      std::lock_guard lock(mutex);
      batch.emplace_back(stage, percent);
    };
  }
  processor::RangeCallback range_progress() {
    return [this](const std::string& id, models::JobStage stage,
                  std::optional<std::uint8_t> percent, auto, auto) {
      std::lock_guard lock(mutex);
      ranges.push_back({id, stage, percent});
    };
  }
  processor::MethodCallback method() {
    // Only counts calls; every argument is ignored.
    return [this](const std::string&, const std::string&, auto, auto, auto, auto, bool) {
      std::lock_guard lock(mutex);
      ++method_calls;
    };
  }
  // The stages one range reported, in order.
  std::vector<models::JobStage> stages_of(const std::string& id) {
    std::lock_guard lock(mutex);
    std::vector<models::JobStage> out;
    for (const auto& report : ranges) {
      if (report.id == id) out.push_back(report.stage);
    }
    return out;
  }
  // True when the range ever reported Downloading or Preparing. It goes through stages_of, which
  // takes the lock, so it cannot be called while mutex is already held.
  bool was_acquired(const std::string& id) {
    for (auto stage : stages_of(id)) {
      if (stage == models::JobStage::Downloading || stage == models::JobStage::Preparing)
        return true;
    }
    return false;
  }
};

// Entries of a folder that a user would see (names not beginning with ".").
inline std::vector<std::string> visible_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload leaves the list empty instead of throwing when the folder cannot be
  // read.
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const auto relative = fs::relative(entry.path(), folder).string();
    // Only paths whose first component starts with a dot are skipped, e.g. ".work/a.mp4" is left
    // out but "clips/.tmp" is listed.
    if (relative.starts_with(".")) continue;
    names.push_back(relative);
  }
  // Sorted so comparisons do not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace media_fixture
