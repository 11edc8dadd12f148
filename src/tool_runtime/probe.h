#pragma once
// Media probes with ffprobe, shared by the previews and the processor. Started
// directly, never through a job's Cancellation: cancelling a job does not stop
// them; a probe given a tool stop ends with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "store/base/result.h"
#include "tool_runtime/child_process.h"

namespace tool_runtime::probe {

// A file, or a source, that holds nothing to play: "Choose a playable video",
// of the kind Unplayable.
Error unplayable_video();

// The container duration in seconds; an Unplayable error ("Could not read
// video duration" or "Choose a playable video"); or the system's text when
// ffprobe cannot start.
Result<double> duration(const std::filesystem::path& file, Stop* stop = nullptr);

// Width and height of the first video stream; nothing for any failure (audio
// files among them).
std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(const std::filesystem::path& file,
                                                                  Stop* stop = nullptr);

// Reads "{width}x{height}" as ffprobe prints it (already trimmed).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions(std::string_view text);

// Reads ffprobe's duration output and exit status into the probe's result.
Result<double> parse_duration(std::string_view output, bool exited_successfully);

}  // namespace tool_runtime::probe
