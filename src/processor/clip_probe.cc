/*
 * Reads the size of a clip's first video stream and its container duration from ffprobe's
 * key=value output. read_fields decodes the output, splits it into trimmed lines and keeps the
 * first width, height and duration. parse_clip_probe turns those values into the probe, judging
 * the duration together with the exit status.
 */
#include "processor/clip_probe.h"

#include <string>

#include "store/base/files.h"
#include "store/base/utf8.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/probe.h"
#include "tool_runtime/tools.h"

namespace processor {
namespace {

// The first value of each wanted key.
struct Fields {
  std::optional<std::string> width, height, duration;

  void take(std::string_view key, std::string_view value) {
    // Any other key leaves slot null and is ignored. A repeated key keeps its first value.
    std::optional<std::string>* slot = key == "width"      ? &width
                                       : key == "height"   ? &height
                                       : key == "duration" ? &duration
                                                           : nullptr;
    if (slot && !*slot) *slot = std::string(text::trim(value));
  }
};

Fields read_fields(std::string_view output) {
  const std::string decoded = text::decode_lossy(output);
  Fields fields;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    // A last line with no newline is still read, and rest then becomes empty.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Lines without '=' are skipped. A value may itself hold '=', since the split is at the first
    // one.
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      fields.take(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return fields;
}

}  // namespace

ClipProbe parse_clip_probe(std::string_view output, bool exited_successfully) {
  const Fields fields = read_fields(output);
  ClipProbe probe{
      tool_runtime::probe::parse_duration(fields.duration.value_or(""), exited_successfully),
      std::nullopt};
  // The size probe reads "{width}x{height}" whatever the exit status.
  if (fields.width && fields.height) {
    // Both fields are needed; if either is missing, the size stays none.
    probe.size = tool_runtime::probe::parse_dimensions(*fields.width + "x" + *fields.height);
  }
  return probe;
}

ClipProbe probe_clip(const std::filesystem::path& file) {
  auto command = tool_runtime::background_command(tool_runtime::tool("ffprobe"));
  command.add({"-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=width,height:format=duration", "-of", "default=noprint_wrappers=1",
               file.string()});
  auto output = tool_runtime::capture(command);
  // When ffprobe cannot be run, the duration carries the failure text and the size is none.
  if (!output) return {fail(files::error_text(output.error())), std::nullopt};
  return parse_clip_probe(output->out, output->status.success());
}

}  // namespace processor
