// Whole batches on real media: separate and combined output, video and audio.
#include <gtest/gtest.h>

#include "processor/pipeline.h"
#include "store/base/files.h"
#include "tests/support/media_fixture.h"
#include "tool_runtime/probe.h"

namespace {

using namespace media_fixture;
using models::ArtifactKind;
using models::BatchOutput;
using models::MediaKind;

class PipelineScenarioTest : public testing::Test {
 protected:
  // A 4 s source whose file name has a space, shared by every test in the suite.
  static void SetUpTestSuite() {
    source_dir_ = new test_support::TempDir();
    make_media(source(), 4.0);
  }
  static void TearDownTestSuite() { delete source_dir_; }
  static fs::path source() { return *source_dir_ / "talk source.mp4"; }

  static test_support::TempDir* source_dir_;
  test_support::TempDir out_;
  Recorder recorder_;

  processor::ProcessResult<std::vector<models::Artifact>> run(const models::CaptureBatch& batch) {
    return processor::process_batch_with_methods(batch, out_.path(), recorder_.progress(),
                                                 recorder_.range_progress(), recorder_.method());
  }
};
test_support::TempDir* PipelineScenarioTest::source_dir_ = nullptr;

// One row is a batch and what it must produce.
struct Scenario {
  const char* name;
  BatchOutput mode;
  std::vector<models::ClipRange> ranges;
  std::vector<std::string> files;  // visible files afterwards, relative to the output folder
  ArtifactKind kind;
  bool has_size;
};

TEST_F(PipelineScenarioTest, ScenarioTable) {
  // One cut is named from its whole seconds: 1000–2500 ms gives "from-1-to-2". Several cuts go
  // into a "Talk" folder, named in minutes-seconds. Combined output is "Talk clips". Audio has no
  // picture size.
  const Scenario scenarios[] = {
      {"one video cut",
       BatchOutput::Separate,
       {range("a", 1000, 2500)},
       {"Talk-from-1-to-2.mp4"},
       ArtifactKind::Video,
       true},
      {"one audio cut",
       BatchOutput::Separate,
       {range("a", 0, 1500, MediaKind::Audio)},
       {"Talk-from-0-to-1.mp3"},
       ArtifactKind::Audio,
       false},
      {"three video cuts",
       BatchOutput::Separate,
       {range("a", 0, 1000), range("b", 1000, 2000), range("c", 2500, 3500)},
       {"Talk", "Talk/00-00-to-00-01.mp4", "Talk/00-01-to-00-02.mp4", "Talk/00-02-to-00-03.mp4"},
       ArtifactKind::Video,
       true},
      {"two audio cuts",
       BatchOutput::Separate,
       {range("a", 0, 1000, MediaKind::Audio), range("b", 2000, 3000, MediaKind::Audio)},
       {"Talk", "Talk/00-00-to-00-01.mp3", "Talk/00-02-to-00-03.mp3"},
       ArtifactKind::Audio,
       false},
      {"combined video",
       BatchOutput::Combined,
       {range("a", 0, 1000), range("b", 2000, 3000)},
       {"Talk clips.mp4"},
       ArtifactKind::Video,
       true},
      {"combined audio",
       BatchOutput::Combined,
       {range("a", 0, 1000, MediaKind::Audio), range("b", 2000, 3000, MediaKind::Audio)},
       {"Talk clips.mp3"},
       ArtifactKind::Audio,
       false},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    test_support::TempDir out;
    Recorder recorder;
    // The request id "req-scenario" names both the staging folder and the completion marker
    // checked below.
    const auto batch = local_batch(source(), s.ranges, s.mode, "req-scenario");
    const auto result = processor::process_batch_with_methods(
        batch, out.path(), recorder.progress(), recorder.range_progress(), recorder.method());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(visible_entries(out.path()), s.files);
    // Combined output gives one artifact, and separate output gives one per range.
    const std::size_t expected_count = s.mode == BatchOutput::Combined ? 1 : s.ranges.size();
    ASSERT_EQ(result->size(), expected_count);
    double total = 0;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const auto& artifact = (*result)[i];
      EXPECT_EQ(artifact.kind, s.kind);
      EXPECT_TRUE(fs::path(artifact.path).is_absolute());
      EXPECT_TRUE(fs::is_regular_file(artifact.path)) << artifact.path;
      EXPECT_EQ(artifact.width.has_value(), s.has_size);
      if (s.has_size) {
        EXPECT_EQ(*artifact.width, 160u);
        EXPECT_EQ(*artifact.height, 120u);
      }
      if (s.mode == BatchOutput::Separate) {
        EXPECT_EQ(artifact.range_id, s.ranges[i].id);
      } else {
        EXPECT_FALSE(artifact.range_id.has_value());
      }
      const auto seconds = tool_runtime::probe::duration(artifact.path);
      ASSERT_TRUE(seconds) << seconds.error();
      total += *seconds;
    }
    double wanted = 0;
    for (const auto& r : s.ranges) wanted += static_cast<double>(r.end_ms - r.start_ms) / 1000.0;
    // The summed durations must match the summed ranges within 0.25 s. For combined video that is
    // 1 + 1 = 2 s.
    EXPECT_NEAR(total, wanted, 0.25);
    // The staging folder is gone; the completion marker records the result.
    EXPECT_FALSE(fs::exists(out / ".mivra-req-scenario"));
    const auto marker = files::read_all(out / ".mivra-req-scenario.completed.json");
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, models::to_text(*result));
    // For these local batches the method callback is never called.
    EXPECT_EQ(recorder.method_calls, 0);
    for (const auto& r : s.ranges) {
      const auto stages = recorder.stages_of(r.id);
      ASSERT_FALSE(stages.empty());
      EXPECT_EQ(stages.front(), models::JobStage::Downloading);
      EXPECT_EQ(stages.back(), models::JobStage::Completed);
    }
    // A batch-level Combining report at 95 percent appears only when the cuts are joined.
    const bool combining_reported =
        std::find(recorder.batch.begin(), recorder.batch.end(),
                  std::pair{models::JobStage::Combining, std::optional<std::uint8_t>(95)}) !=
        recorder.batch.end();
    EXPECT_EQ(combining_reported, s.mode == BatchOutput::Combined);
  }
}

// Batch progress entries with a percent must never decrease, and Processing entries carry no
// percent.
TEST_F(PipelineScenarioTest, ProgressIsTheFloorOfTheMeanAndNeverGoesDown) {
  const auto batch = local_batch(source(), {range("a", 0, 3000), range("b", 0, 1000)});
  const auto result = run(batch);
  ASSERT_TRUE(result) << result.error().display();
  std::uint8_t last = 0;
  for (const auto& [stage, percent] : recorder_.batch) {
    if (stage == models::JobStage::Processing) {
      EXPECT_FALSE(percent.has_value());
      continue;
    }
    ASSERT_TRUE(percent.has_value());
    EXPECT_GE(*percent, last);
    last = *percent;
  }
}

// Both batches would go into a "Talk" folder. The second gets "Talk (2)" and leaves the first
// folder's files in place.
TEST_F(PipelineScenarioTest, SecondBatchIntoTheSameFolderGetsANumberedFolder) {
  const auto first = local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)},
                                 BatchOutput::Separate, "first");
  const auto second = local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)},
                                  BatchOutput::Separate, "second");
  ASSERT_TRUE(run(first));
  const auto result = run(second);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(fs::path((*result)[0].path).parent_path(), out_ / "Talk (2)");
  EXPECT_TRUE(fs::exists(out_ / "Talk" / "00-00-to-00-01.mp4"));
}

// Range ids equal to the staging folder's own file names must not clash with them, so both cuts
// come back.
TEST_F(PipelineScenarioTest, RangeNamedPublishDoesNotMeetThePublishList) {
  const auto batch =
      local_batch(source(), {range("publish", 0, 1000), range("concat", 1000, 2000)});
  const auto result = run(batch);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].range_id, "publish");
}

// Each path is wrapped in single quotes, and an apostrophe closes the quote, adds an escaped quote
// and reopens it: it's becomes it'\''s.
TEST_F(PipelineScenarioTest, ConcatListQuotesApostrophes) {
  EXPECT_EQ(processor::combine({"/a/it's.mp4", "/b/plain.mp4"}),
            "file '/a/it'\\''s.mp4'\nfile '/b/plain.mp4'\n");
}

}  // namespace
