// One ffprobe run for a clip's duration and picture size answers exactly what
// the two separate probes answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "processor/clip_probe.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/probe.h"

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(ParseClipProbeTest, Table) {
  // message is compared only in rows where seconds is empty; size is compared in every row, even
  // for a failed run.
  struct Case {
    const char* name;
    const char* output;
    bool success;
    std::optional<double> seconds;
    const char* message;  // the duration probe's text when there are no seconds
    std::optional<Size> size;
  };
  // Parser rules in this table: keys may come in any order, spaces and carriage returns are
  // trimmed, other lines are ignored, and the first of repeated keys wins.
  const Case cases[] = {
      {"video", "width=160\nheight=120\nduration=2.000000\n", true, 2.0, nullptr, Size{160, 120}},
      {"keys in any order", "duration=1.5\nheight=720\nwidth=1280\n", true, 1.5, nullptr,
       Size{1280, 720}},
      {"audio has no picture", "duration=2.037551\n", true, 2.037551, nullptr, std::nullopt},
      {"carriage returns and spaces", "width= 640 \r\nheight=480\r\nduration= 3 \r\n", true, 3.0,
       nullptr, Size{640, 480}},
      {"other lines ignored", "[STREAM]\nwidth=2\nnoise\nheight=2\ncodec=h264\nduration=4\n", true,
       4.0, nullptr, Size{2, 2}},
      {"first of repeated keys", "width=1\nheight=2\nwidth=3\nduration=5\nduration=6\n", true, 5.0,
       nullptr, Size{1, 2}},
      {"nothing at all", "", false, std::nullopt, "Could not read video duration", std::nullopt},
      {"no duration", "width=160\nheight=120\n", true, std::nullopt,
       "Could not read video duration", Size{160, 120}},
      {"unknown duration", "duration=N/A\n", true, std::nullopt, "Could not read video duration",
       std::nullopt},
      {"garbled duration", "width=160\nheight=120\nduration=12 seconds\n", true, std::nullopt,
       "Could not read video duration", Size{160, 120}},
      {"empty duration", "duration=\n", true, std::nullopt, "Could not read video duration",
       std::nullopt},
      {"failed run with a duration", "width=160\nheight=120\nduration=2.0\n", false, std::nullopt,
       "Choose a playable video", Size{160, 120}},
      {"zero duration", "duration=0\n", true, std::nullopt, "Choose a playable video",
       std::nullopt},
      {"negative duration", "duration=-1.5\n", true, std::nullopt, "Choose a playable video",
       std::nullopt},
      {"duration too large", "duration=1e999\n", true, std::nullopt, "Choose a playable video",
       std::nullopt},
      {"width missing", "height=120\nduration=1\n", true, 1.0, nullptr, std::nullopt},
      {"height missing", "width=160\nduration=1\n", true, 1.0, nullptr, std::nullopt},
      {"width unknown", "width=N/A\nheight=120\nduration=1\n", true, 1.0, nullptr, std::nullopt},
      {"height garbled", "width=160\nheight=12o\nduration=1\n", true, 1.0, nullptr, std::nullopt},
      {"width holding an x", "width=1x2\nheight=3\nduration=1\n", true, 1.0, nullptr, std::nullopt},
      {"width beyond 32 bits", "width=4294967296\nheight=1\nduration=1\n", true, 1.0, nullptr,
       std::nullopt},
      {"line without a value", "width\nheight=1\nduration=1\n", true, 1.0, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing, N/A, empty or non-numeric duration gives "Could not read video duration". This
    // also happens when a failed run printed nothing. A failed run that printed a duration, or a
    // duration that is zero, negative or not finite (1e999 overflows), gives "Choose a playable
    // video".
    const processor::ClipProbe probe = processor::parse_clip_probe(c.output, c.success);
    if (c.seconds) {
      ASSERT_TRUE(probe.duration) << probe.duration.error();
      EXPECT_DOUBLE_EQ(*probe.duration, *c.seconds);
    } else {
      ASSERT_FALSE(probe.duration);
      EXPECT_EQ(probe.duration.error(), c.message);
    }
    // A size exists only when both width and height parse fully as unsigned 32-bit numbers, so
    // 4294967296 is rejected. A bad size never spoils a good duration.
    EXPECT_EQ(probe.size, c.size);
  }
}

// On real files the one run answers what the two separate probes answer.
TEST(ProbeClipTest, AnswersAsTheDurationAndSizeProbes) {
  test_support::TempDir dir;
  // ffmpeg runs quietly (-v error), overwrites any old output (-y) and writes to the named file
  // after the given inputs.
  const auto make = [&](const char* name, std::vector<std::string> inputs) {
    tool_runtime::Command command{"ffmpeg", {"-v", "error", "-y"}};
    command.add(inputs);
    command.arg((dir / name).string());
    const auto made = tool_runtime::capture(command);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : "no ffmpeg");
  };
  // A 2-second 160x120 test picture with a sine sound track, encoded as H.264 and AAC.
  make("clip.mp4",
       {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f", "lavfi", "-i",
        "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // An audio-only file. notes.mp4 is plain text under a video name, and missing.mp4 is never
  // created.
  make("sound.mp3", {"-f", "lavfi", "-i", "sine=duration=1.5", "-c:a", "libmp3lame"});
  test_support::write_file(dir / "notes.mp4", "not a video at all");

  for (const char* name : {"clip.mp4", "sound.mp3", "notes.mp4", "missing.mp4"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    // For playable, audio-only, unreadable and absent files, the single run must equal the two
    // separate probes field for field, error texts included.
    EXPECT_EQ(processor::probe_clip(file),
              (processor::ClipProbe{tool_runtime::probe::duration(file),
                                    tool_runtime::probe::dimensions(file)}));
  }
  // A real size is pinned down, so the equality above cannot pass just because both sides lack
  // one.
  EXPECT_EQ(processor::probe_clip(dir / "clip.mp4").size, (Size{160, 120}));
}

}  // namespace
