// Cuts run two at a time, chunk after chunk; a failing or throwing cut ends
// the run only after its partner has finished; audio clips become MP3.
#include <gtest/gtest.h>

#include <stdexcept>

#include "processor/pipeline.h"
#include "processor/transform.h"
#include "tests/support/media_fixture.h"

namespace {

using namespace media_fixture;

// An ffmpeg stand-in that logs when each cut starts and ends and copies a real
// clip to its output (the argument before the runner's "-progress").
class FakeFfmpegTest : public testing::Test {
 protected:
  void SetUp() override {
    make_media(bin_ / "clip.mp4", 1.0);
    test_support::write_file(
        bin_ / "ffmpeg",
        "#!/bin/sh\nprev=''\nout=''\nfor a in \"$@\"; do\n"
        "  if [ \"$a\" = -progress ]; then out=\"$prev\"; fi\n  prev=\"$a\"\ndone\n"
        "id=$(basename \"$out\" | cut -d- -f1)\n"
        "echo \"start $id\" >> " +
            (bin_ / "log").string() +
            "\n"
            "sleep 0.3\n"
            "if [ \"$id\" = bad ]; then echo 'Conversion failed!' >&2; exit 1; fi\n"
            "cp " +
            (bin_ / "clip.mp4").string() +
            " \"$out\"\n"
            "echo \"end $id\" >> " +
            (bin_ / "log").string() + "\n");
    fs::permissions(bin_ / "ffmpeg", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", (bin_.path().string() + ":" + (old ? old : "")).c_str());
    test_support::write_file(source_dir_ / "source.mp4", "");  // only has to exist
  }

  std::vector<std::string> log() { return log_lines(bin_ / "log"); }

  test_support::TempDir bin_, source_dir_, out_;
  std::optional<test_support::ScopedEnv> path_;
};

// Five one-second cuts make the chunks {r0, r1}, {r2, r3} and {r4}, and the log shows their order.
TEST_F(FakeFfmpegTest, FiveCutsRunInChunksOfTwoTwoAndOne) {
  std::vector<models::ClipRange> ranges;
  for (const char* id : {"r0", "r1", "r2", "r3", "r4"}) ranges.push_back(range(id, 0, 1000));
  const auto result = processor::process_batch_with_methods(
      local_batch(source_dir_ / "source.mp4", ranges), out_.path(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(result) << result.error().display();
  const auto lines = log();
  // Ten lines are a start and an end for each of the five cuts, so every cut ran exactly once and
  // none failed.
  ASSERT_EQ(lines.size(), 10u);
  // Returns the line's index in the log, or the log's size when the line is missing, which makes a
  // missing line compare as the latest.
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // A chunk starts only after both cuts of the one before have ended.
  for (auto [earlier, later] : {std::pair{"r0", "r2"},
                                {"r1", "r2"},
                                {"r0", "r3"},
                                {"r1", "r3"},
                                {"r2", "r4"},
                                {"r3", "r4"}}) {
    EXPECT_LT(at(std::string("end ") + earlier), at(std::string("start ") + later));
  }
  // The two cuts of a chunk run at the same time.
  EXPECT_LT(at("start r1"), at("end r0"));
  EXPECT_LT(at("start r3"), at("end r2"));
}

// "good" and "bad" form the first chunk and "c" would start the second, so a failure in the first
// chunk must stop "c" from ever starting.
TEST_F(FakeFfmpegTest, FailingCutEndsTheRunAfterItsPartnerAndKeepsItsMarker) {
  const auto batch =
      local_batch(source_dir_ / "source.mp4",
                  {range("good", 0, 1000), range("bad", 0, 1000), range("c", 0, 1000)});
  const auto result =
      processor::process_batch_with_methods(batch, out_.path(), nullptr, nullptr, nullptr);
  ASSERT_FALSE(result);
  // The error text is the line the script writes to stderr, so the runner reports the tool's own
  // message.
  EXPECT_EQ(result.error().display(), "Conversion failed!");
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "end good"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "start c"), lines.end());  // never started
  // The range marker of the cut that succeeded stays in the hidden staging folder, so a later run
  // can reuse that cut instead of cutting it again.
  EXPECT_TRUE(fs::exists(out_ / ".mivra-req-1" / processor::range_marker_name("good")));
  // Only the dot-named staging folder exists, so nothing shows in the output folder.
  EXPECT_TRUE(visible_entries(out_.path()).empty());
}

// The range-progress callback throws for "b" from inside that cut's thread, and the run reports it
// as that cut's failure, prefixed "Cut failed: ".
TEST_F(FakeFfmpegTest, ExceptionInACutThreadBecomesThatCutsFailure) {
  const auto batch =
      local_batch(source_dir_ / "source.mp4", {range("a", 0, 1000), range("b", 0, 1000)});
  const auto result = processor::process_batch_with_methods(
      batch, out_.path(), nullptr,
      [](const std::string& id, models::JobStage, auto, auto, auto) {
        if (id == "b") throw std::runtime_error("callback broke");
      },
      nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Cut failed: callback broke");
}

// Each raw clip is given to transform::apply. ".m4a" is converted, lowercase ".mp3" is moved as
// is, and "z.MP3" is converted too, so the extension check is case-sensitive.
TEST(TransformTest, AudioBecomesMp3UnlessItAlreadyIs) {
  test_support::TempDir dir;
  make_media(dir / "sound.m4a", 1.0, false, true);
  // x.m4a is made by copying, so the first case already has its raw clip and skips encoding.
  fs::copy_file(dir / "sound.m4a", dir / "x.m4a");
  fs::create_directory(dir / "stage");
  auto batch = local_batch(dir / "sound.m4a", {range("a", 0, 1000, models::MediaKind::Audio)});
  const auto& cut = batch.ranges[0];
  struct Case {
    const char* raw;
    bool converted;
  };
  for (const auto& c : {Case{"x.m4a", true}, Case{"y.mp3", false}, Case{"z.MP3", true}}) {
    SCOPED_TRACE(c.raw);
    // The two ".mp3" cases are made by encoding sound.m4a with libmp3lame, so each holds real MP3
    // data whatever its extension's case.
    if (!fs::exists(dir / c.raw)) {
      const auto made =
          tool_runtime::capture({"ffmpeg",
                                 {"-v", "error", "-y", "-i", (dir / "sound.m4a").string(), "-c:a",
                                  "libmp3lame", "-f", "mp3", (dir / c.raw).string()}});
      ASSERT_TRUE(made && made->status.success());
    }
    std::vector<models::JobStage> stages;
    const auto out = processor::transform::apply(
        batch, cut, dir / c.raw, dir / "stage",
        [&](models::JobStage stage, auto, auto, auto) { stages.push_back(stage); });
    ASSERT_TRUE(out) << out.error().display();
    // The output always ends in lowercase ".mp3", even for the "z.MP3" input.
    EXPECT_EQ(out->extension(), ".mp3");
    EXPECT_TRUE(fs::exists(*out));
    // A conversion leaves the raw clip in place; a move takes it away.
    EXPECT_EQ(fs::exists(dir / c.raw), c.converted);
    ASSERT_FALSE(stages.empty());
    // The last stage that apply reports is Processing, whether it converted or moved the clip.
    EXPECT_EQ(stages.back(), models::JobStage::Processing);
  }
  // Three clips of one name in one folder: none overwritten.
  EXPECT_TRUE(fs::exists(dir / "stage" / "Talk-from-0-to-1 (3).mp3"));
}

// A file that is not audio makes ffmpeg fail. Its "Invalid data" message comes back, and no
// half-written file is left in the stage folder.
TEST(TransformTest, FailedConversionLeavesNoOutput) {
  test_support::TempDir dir;
  test_support::write_file(dir / "broken.m4a", "not audio");
  fs::create_directory(dir / "stage");
  auto batch = local_batch(dir / "broken.m4a", {range("a", 0, 1000, models::MediaKind::Audio)});
  const auto out = processor::transform::apply(batch, batch.ranges[0], dir / "broken.m4a",
                                               dir / "stage", nullptr);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("Invalid data"), std::string::npos) << out.error().display();
  EXPECT_TRUE(fs::is_empty(dir / "stage"));
}

}  // namespace
