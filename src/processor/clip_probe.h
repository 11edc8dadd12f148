#pragma once
// One ffprobe run for a finished clip: its duration and picture size together,
// answered exactly as `tool_runtime::probe::duration` and `tool_runtime::probe::dimensions` answer
// them (same values, same error texts). Started directly, like those probes:
// cancelling a job does not stop it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "store/base/result.h"

namespace processor {

struct ClipProbe {
  Result<double> duration;  // seconds, or the duration probe's error text
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // first video stream

  bool operator==(const ClipProbe&) const = default;
};

ClipProbe probe_clip(const std::filesystem::path& file);

// Reads the run's "key=value" lines (width, height, duration; others ignored).
// A missing or unreadable duration is the duration probe's failure; a missing
// or unreadable width or height is no size.
ClipProbe parse_clip_probe(std::string_view output, bool exited_successfully);

}  // namespace processor
