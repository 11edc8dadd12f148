/*
 * Runs ffprobe through capture, honouring an optional Stop, on the path given by tool("ffprobe"),
 * then reads its trimmed standard output. That output is bytes decoded lossily to text, with
 * surrounding white space removed. duration passes that text and the exit status to
 * parse_duration, which turns them into a Result. dimensions hands the text to parse_dimensions
 * and answers nothing on any failure.
 */
#include "tool_runtime/probe.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "store/base/files.h"
#include "store/base/utf8.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/tools.h"

namespace tool_runtime::probe {
namespace {

std::string trimmed_output(std::string_view bytes) {
  const std::string decoded = text::decode_lossy(bytes);
  return std::string(text::trim(decoded));
}

// from_chars does not accept a leading '+' for unsigned values, so one is stripped here, and "-1"
// still fails. A value past 4294967295 fails as out of range, and any trailing byte fails the end
// check: "12a" gives nothing.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A decimal number as ffprobe prints it: optional sign, digits, fraction,
// exponent, or the words inf / nan.
std::optional<double> read_decimal(std::string_view s) {
  // Only one '+' is stripped, since from_chars takes no '+' of its own, and a second sign after it
  // is refused, so "+-1" and "++1" give nothing.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  // A number too large or too small for a double is still a number; either
  // way it is no playable duration.
  if (ec == std::errc::result_out_of_range) return 0.0;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

Error unplayable_video() {
  return {"Choose a playable video", ErrorKind::Unplayable};
}

// Unreadable text yields "Could not read video duration" even when ffprobe failed. Readable text
// is then rejected as unplayable for a failed exit, inf, nan or a value of zero or less. "1e400"
// reads as 0.0 and so becomes "Choose a playable video".
Result<double> parse_duration(std::string_view output, bool exited_successfully) {
  const auto value = read_decimal(trimmed_output(output));
  if (!value) return fail("Could not read video duration", ErrorKind::Unplayable);
  if (!exited_successfully || !std::isfinite(*value) || *value <= 0) {
    return fail(unplayable_video());
  }
  return *value;
}

Result<double> duration(const std::filesystem::path& file, Stop* stop) {
  auto command = background_command(tool("ffprobe"));
  command.add({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  auto output = capture(command, stop);
  if (!output) return fail(files::error_text(output.error()));
  return parse_duration(output->out, output->status.success());
}

// Splits at the first 'x': "1920x1080" gives 1920 and 1080, while "1920x1080x2" fails because
// "1080x2" is no number. Empty output, as from a file with no video stream, has no 'x' and gives
// nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto width = read_u32(text.substr(0, x));
  auto height = read_u32(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(const std::filesystem::path& file,
                                                                  Stop* stop) {
  auto command = background_command(tool("ffprobe"));
  command.add({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
               "-of", "csv=p=0:s=x", file.string()});
  auto output = capture(command, stop);
  if (!output) return std::nullopt;
  return parse_dimensions(trimmed_output(output->out));
}

}  // namespace tool_runtime::probe
