/*
 * Runs external tools under the job's cancellation and turns their exit and standard error into a
 * ProcessStatus. run collects the whole output and still fails a success exit when ffmpeg says it
 * could not finish its file. run_ffmpeg_progress streams standard error line by line, turning
 * progress lines into percentages through parse_ffmpeg_progress and keeping the rest as failure
 * text.
 */
#include "processor/job_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "processor/cancellation/cancellation.h"
#include "store/base/utf8.h"

namespace processor::job_tools {
namespace {

std::string trimmed_lossy(std::string_view bytes) {
  const std::string decoded = text::decode_lossy(bytes);
  return std::string(text::trim(decoded));
}

// ffmpeg exits with success when finishing its output file fails (a full disk
// among the causes), leaving an incomplete file behind.
bool reports_unwritten_output(const std::vector<std::string>& error_lines) {
  return std::any_of(error_lines.begin(), error_lines.end(), [](const std::string& line) {
    return line.starts_with("Error writing trailer of ") || line.starts_with("Error closing file ");
  });
}

}  // namespace

ProcessStatus run(const tool_runtime::Command& command) {
  auto output = cancellation::output(command);
  if (!output) return process_fail(output.error());
  if (output->status.success()) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The text after the last line feed is kept too, even when empty, e.g. "a\nb" gives "a" and
    // "b".
    for (std::size_t nl; (nl = output->err.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      lines.push_back(output->err.substr(start, nl - start));
    }
    lines.push_back(output->err.substr(start));
    if (!reports_unwritten_output(lines)) return {};
  }
  return process_fail(ProcessError::failed(trimmed_lossy(output->err)));
}

// Answers 100 for "progress=end", else out_time_us in milliseconds as a share of duration_ms,
// capped at 100: e.g. out_time_us=1500000 with 3000 ms gives 1500 * 100 / 3000 = 50. One leading
// '+' is allowed; a minus sign, trailing text or a zero duration gives nothing.
std::optional<std::uint8_t> parse_ffmpeg_progress(std::string_view line,
                                                  std::uint64_t duration_ms) {
  const std::string decoded = text::decode_lossy(line);
  const std::string_view trimmed = text::trim(decoded);
  if (trimmed == "progress=end") return 100;
  constexpr std::string_view key = "out_time_us=";
  if (!trimmed.starts_with(key) || trimmed.size() <= key.size()) return std::nullopt;
  std::string_view rest = trimmed.substr(key.size());
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t micros = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), micros);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  if (duration_ms == 0) return std::nullopt;
  const std::uint64_t percent = (micros / 1000) * 100 / duration_ms;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

ProcessStatus run_ffmpeg_progress(tool_runtime::Command command, std::uint64_t duration_ms,
                                  const ProgressFn& progress) {
  // Progress lines then share the standard error pipe with ffmpeg's messages.
  command.add({"-progress", "pipe:2", "-nostats"});
  auto spawned = cancellation::spawn(command, {.pipe_stderr = true});
  if (!spawned) return process_fail(spawned.error());
  auto& [child, guard] = *spawned;

  // Every line is read to the end of the stream: stopping early would leave
  // ffmpeg writing into a closed pipe (SIGPIPE) and turn success into failure.
  std::vector<std::string> kept;
  std::string pending;
  auto take_line = [&](std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (auto percent = parse_ffmpeg_progress(raw, duration_ms)) {
      if (progress) progress(models::JobStage::Processing, percent, std::nullopt, std::nullopt);
      return;
    }
    // Other key=value progress lines are dropped, so only message lines reach the failure text.
    if (raw.find('=') != std::string_view::npos) return;
    kept.push_back(text::decode_lossy(raw));
  };
  char buffer[8192];
  std::optional<ProcessError> read_error;
  for (;;) {
    const ssize_t n = ::read(child.stderr_fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = ProcessError::io(errno);
      break;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Every complete line in the buffer is handled; the unterminated tail stays in pending for the
    // next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      take_line(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  // A last line without a line feed is still taken, unless reading failed.
  if (!read_error && !pending.empty()) take_line(pending);
  child.close_stderr();

  // The child is waited on before a read error is reported, so it is reaped either way.
  auto status = cancellation::wait(child, guard);
  if (!status) return process_fail(status.error());
  if (read_error) return process_fail(*read_error);
  if (status->success() && !reports_unwritten_output(kept)) return {};
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) text += '\n';
    text += kept[i];
  }
  return process_fail(ProcessError::failed(text));
}

}  // namespace processor::job_tools
