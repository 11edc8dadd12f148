// The duration and picture-size probes, on their parsing and on real media.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/probe.h"
#include "tool_runtime/tools.h"

namespace {

TEST(ParseDurationTest, Table) {
  struct Case {
    const char* output;
    bool success;
    std::optional<double> seconds;
    const char* message;
  };
  // parse_duration accepts surrounding whitespace and a leading plus. Output that is empty or
  // cannot be parsed as a number gives the read-failure message whatever the status. A failed run
  // that printed a number, or a value that is zero, negative, infinite, NaN or beyond double
  // range, gives the unplayable message.
  const Case cases[] = {
      {"10.500000\n", true, 10.5, nullptr},
      {"  3 \n", true, 3.0, nullptr},
      {"+2.5", true, 2.5, nullptr},
      {"", true, std::nullopt, "Could not read video duration"},
      {"", false, std::nullopt, "Could not read video duration"},
      {"N/A\n", true, std::nullopt, "Could not read video duration"},
      {"12 seconds", true, std::nullopt, "Could not read video duration"},
      {"10.5", false, std::nullopt, "Choose a playable video"},
      {"0", true, std::nullopt, "Choose a playable video"},
      {"-1.5", true, std::nullopt, "Choose a playable video"},
      {"inf", true, std::nullopt, "Choose a playable video"},
      {"nan", true, std::nullopt, "Choose a playable video"},
      {"1e999", true, std::nullopt, "Choose a playable video"},
      {"+-5", true, std::nullopt, "Could not read video duration"},
      {"-", true, std::nullopt, "Could not read video duration"},
  };
  for (const auto& c : cases) {
    const auto result = tool_runtime::probe::parse_duration(c.output, c.success);
    if (c.seconds) {
      ASSERT_TRUE(result) << c.output;
      EXPECT_DOUBLE_EQ(*result, *c.seconds);
    } else {
      ASSERT_FALSE(result) << c.output;
      EXPECT_EQ(result.error(), c.message) << c.output;
      // Both messages carry ErrorKind::Unplayable, so callers can test the kind without matching
      // the text.
      EXPECT_EQ(result.error().kind(), ErrorKind::Unplayable) << c.output;
    }
  }
}

TEST(ParseDimensionsTest, Table) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    const char* text;
    std::optional<Size> size;
  };
  // A size must be two unsigned decimal numbers joined by a single x, and a leading plus is
  // allowed. A minus sign, a missing side, extra parts, or a value past 4294967295 (the largest
  // uint32) gives nullopt.
  for (const auto& c :
       {Case{"1920x1080", Size{1920, 1080}}, Case{"+320x+240", Size{320, 240}},
        Case{"4294967295x1", Size{4294967295u, 1}}, Case{"4294967296x1", {}}, Case{"1920", {}},
        Case{"x1080", {}}, Case{"1920x", {}}, Case{"19a0x1080", {}}, Case{"-1x5", {}},
        Case{"1920x1080x2", {}}, Case{"", {}}}) {
    EXPECT_EQ(tool_runtime::probe::parse_dimensions(c.text), c.size) << c.text;
  }
}

class ProbeMediaTest : public testing::Test {
 protected:
  static void make(const std::filesystem::path& out, std::vector<std::string> inputs) {
    // -v error keeps ffmpeg quiet apart from errors, and -y overwrites an existing output file.
    tool_runtime::Command command{"ffmpeg", {"-v", "error", "-y"}};
    command.add(inputs);
    command.arg(out.string());
    auto result = tool_runtime::capture(command);
    // A run that cannot start and a failed encode both stop the test, printing the error output or
    // noting that ffmpeg could not be run.
    ASSERT_TRUE(result && result->status.success()) << (result ? result->err : "no ffmpeg");
  }
  test_support::TempDir dir_;
};

TEST_F(ProbeMediaTest, VideoAndAudioFiles) {
  const auto video = dir_ / "clip.mp4";
  // lavfi generates a 2-second 160x120 test picture, so no media file has to be kept with the
  // tests.
  make(video, {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-c:v", "libx264",
               "-preset", "ultrafast"});
  const auto audio = dir_ / "sound.mp3";
  // A 1.5-second sine tone has no picture, so dimensions must report nothing for it.
  make(audio, {"-f", "lavfi", "-i", "sine=duration=1.5", "-c:a", "libmp3lame"});

  const auto video_seconds = tool_runtime::probe::duration(video);
  ASSERT_TRUE(video_seconds) << video_seconds.error();
  // Encoded durations are allowed 0.1 s of drift.
  EXPECT_NEAR(*video_seconds, 2.0, 0.1);
  EXPECT_EQ(tool_runtime::probe::dimensions(video),
            (std::pair<std::uint32_t, std::uint32_t>{160, 120}));

  const auto audio_seconds = tool_runtime::probe::duration(audio);
  ASSERT_TRUE(audio_seconds) << audio_seconds.error();
  EXPECT_NEAR(*audio_seconds, 1.5, 0.1);
  EXPECT_FALSE(tool_runtime::probe::dimensions(audio).has_value());
}

TEST_F(ProbeMediaTest, FilesThatAreNotMedia) {
  test_support::write_file(dir_ / "notes.mp4", "not a video at all");
  const auto garbage = tool_runtime::probe::duration(dir_ / "notes.mp4");
  ASSERT_FALSE(garbage);
  // Text that is not media gives the read-failure message, not the unplayable one.
  EXPECT_EQ(garbage.error(), "Could not read video duration");
  EXPECT_FALSE(tool_runtime::probe::dimensions(dir_ / "notes.mp4").has_value());
  // A file that does not exist also fails.
  EXPECT_FALSE(tool_runtime::probe::duration(dir_ / "missing.mp4").has_value());
}

// When no bundled copy exists, tool returns the name unchanged.
TEST(PreviewToolTest, FallsBackToTheBareName) {
  // No ffprobe lies beside the test executable.
  EXPECT_EQ(tool_runtime::tool("ffprobe"), "ffprobe");
}

}  // namespace
