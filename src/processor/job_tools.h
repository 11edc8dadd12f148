#pragma once
// Running a job's tools through its Cancellation: to completion with standard
// error as the failure text, and ffmpeg with a live percentage. Starting and
// finding tools, with no job involved, is the tool runtime's (src/tool_runtime).
#include <cstdint>
#include <optional>
#include <string_view>

#include "processor/callbacks.h"
#include "processor/error.h"
#include "tool_runtime/child_process.h"

namespace processor::job_tools {

// Runs the command to its end. A non-success exit is Failed with standard error
// (decoded lossily, trimmed); standard output is discarded.
ProcessStatus run(const tool_runtime::Command& command);

// Runs ffmpeg with "-progress pipe:2 -nostats" appended and reports stage
// processing with the percent of every progress line. A non-success exit is
// Failed with the lines that carry no "=", joined by line feeds.
ProcessStatus run_ffmpeg_progress(tool_runtime::Command command, std::uint64_t duration_ms,
                                  const ProgressFn& progress);

// The percent one ffmpeg progress line stands for, if any.
std::optional<std::uint8_t> parse_ffmpeg_progress(std::string_view line, std::uint64_t duration_ms);

}  // namespace processor::job_tools
