// What a later run finds on disk decides where it resumes.
#include <gtest/gtest.h>

#include "processor/pipeline.h"
#include "store/base/files.h"
#include "tests/support/media_fixture.h"
#include "tool_runtime/probe.h"

namespace {

using namespace media_fixture;

class PipelineResumeTest : public testing::Test {
 protected:
  // The media are made once for the whole suite: a 3 s source, a 1 s clip and a 0.6 s clip. They
  // are held through a static pointer that TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    media_ = new test_support::TempDir();
    make_media(source(), 3.0);
    make_media(*media_ / "one second.mp4", 1.0);
    make_media(*media_ / "short.mp4", 0.6);
  }
  static void TearDownTestSuite() { delete media_; }
  static fs::path source() { return *media_ / "source.mp4"; }
  static fs::path media(const char* name) { return *media_ / name; }

  // These are the staging folder and completion marker of the default request id "req-1" that
  // local_batch uses.
  void SetUp() override {
    staging_ = out_ / ".mivra-req-1";
    marker_ = out_ / ".mivra-req-1.completed.json";
  }

  processor::ProcessResult<std::vector<models::Artifact>> run(const models::CaptureBatch& batch) {
    return processor::process_batch_with_methods(batch, out_.path(), recorder_.progress(),
                                                 recorder_.range_progress(), recorder_.method());
  }

  // Only the path and range id are set, and the other fields keep their defaults.
  static models::Artifact artifact(const fs::path& path, std::string range_id) {
    models::Artifact a;
    a.path = path.string();
    a.range_id = std::move(range_id);
    return a;
  }

  // Parent folders are created first, and an existing target is overwritten.
  static void copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }

  // A publish list left by a crash: staged exports first.mp4 (range a) and
  // second.mp4 (range b) bound for the folder Talk; the run is of both ranges.
  void write_publish_list_of_two() {
    // Each entry pairs a staged path with the artifact it becomes once it is moved into place.
    const std::vector<models::PublishEntry> list{
        {(staging_ / "exports" / "first.mp4").string(), artifact(out_ / "Talk" / "first.mp4", "a")},
        {(staging_ / "exports" / "second.mp4").string(),
         artifact(out_ / "Talk" / "second.mp4", "b")}};
    test_support::write_file(staging_ / "publish.json", models::to_text(list));
  }
  processor::ProcessResult<std::vector<models::Artifact>> run_both_ranges() {
    return run(local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)}));
  }

  static test_support::TempDir* media_;
  test_support::TempDir out_;
  fs::path staging_, marker_;
  Recorder recorder_;
};
test_support::TempDir* PipelineResumeTest::media_ = nullptr;

// When the completion marker names files that all exist, it is returned as the result without
// cutting anything.
TEST_F(PipelineResumeTest, ValidCompletionMarkerIsTheResult) {
  copy(media("one second.mp4"), out_ / "done.mp4");
  const std::vector<models::Artifact> recorded{artifact(out_ / "done.mp4", "a")};
  test_support::write_file(marker_, models::to_text(recorded));
  fs::create_directories(staging_ / "exports");  // left by an interrupted run

  const auto result = run(local_batch(source(), {range("a", 0, 1000)}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, recorded);
  EXPECT_TRUE(recorder_.ranges.empty());  // nothing was cut
  EXPECT_TRUE(fs::exists(marker_));       // the worker removes it later
  EXPECT_FALSE(fs::exists(staging_));     // nothing staged is needed any more
}

// The marker names a file that is gone, so it is ignored and the cut is made afresh. A single cut
// lands at Talk-from-0-to-1.mp4.
TEST_F(PipelineResumeTest, MarkerNamingAMissingFileIsIgnored) {
  test_support::write_file(
      marker_, models::to_text(std::vector<models::Artifact>{artifact(out_ / "gone.mp4", "a")}));
  const auto result = run(local_batch(source(), {range("a", 0, 1000)}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)[0].path, (out_ / "Talk-from-0-to-1.mp4").string());
  EXPECT_TRUE(recorder_.was_acquired("a"));
}

// Text that does not parse counts as no marker at all, so the cut runs again.
TEST_F(PipelineResumeTest, UnreadableMarkerIsIgnored) {
  test_support::write_file(marker_, "{not json");
  EXPECT_TRUE(run(local_batch(source(), {range("a", 0, 1000)})));
  EXPECT_TRUE(recorder_.was_acquired("a"));
}

// Publishing resumes from the list. The entry already at its destination is kept and the staged
// one is moved.
TEST_F(PipelineResumeTest, HalfMovedPublishListCompletes) {
  // The first entry was moved before a crash; the second is still staged.
  copy(media("one second.mp4"), out_ / "Talk" / "first.mp4");
  copy(media("one second.mp4"), staging_ / "exports" / "second.mp4");
  write_publish_list_of_two();

  const auto result = run_both_ranges();
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[1].path, (out_ / "Talk" / "second.mp4").string());
  EXPECT_TRUE(fs::exists(out_ / "Talk" / "second.mp4"));
  EXPECT_TRUE(recorder_.ranges.empty());  // publish only, nothing cut again
  EXPECT_FALSE(fs::exists(staging_));
  // The completion marker is rewritten to hold exactly the returned artifacts.
  const auto written = files::read_all(marker_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, models::to_text(*result));
}

// A run stopped after the joined file was published, before its job recorded
// it, is answered from the completion marker: no second join, no second file.
TEST_F(PipelineResumeTest, JoinedFileIsPublishedOnceAcrossRuns) {
  // The first run publishes the joined file and writes the completion marker. The second run must
  // answer from that marker.
  const auto batch = local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)},
                                 models::BatchOutput::Combined);
  const auto first = run(batch);
  ASSERT_TRUE(first) << first.error().display();
  const auto written = files::read_all(marker_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, models::to_text(*first));

  // A fresh recorder sees only the second run's reports.
  Recorder again;
  const auto second = processor::process_batch_with_methods(batch, out_.path(), again.progress(),
                                                            again.range_progress(), again.method());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(again.ranges.empty());
  EXPECT_TRUE(again.batch.empty());  // not even a join
  EXPECT_EQ(visible_entries(out_.path()), std::vector<std::string>{"Talk clips.mp4"});
}

// A joined file that a stopped run moved before its marker was written is
// found by the publish list and not joined again.
TEST_F(PipelineResumeTest, JoinedFileMovedBeforeTheMarkerIsKept) {
  // The destination already holds the joined file and its staged copy is gone, so the entry counts
  // as published rather than as missing.
  copy(media("one second.mp4"), out_ / "Talk clips.mp4");
  models::Artifact joined;
  joined.path = (out_ / "Talk clips.mp4").string();
  const std::vector<models::PublishEntry> list{{(staging_ / "joined.mp4").string(), joined}};
  fs::create_directories(staging_);
  test_support::write_file(staging_ / "publish.json", models::to_text(list));

  const auto result = run(local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)},
                                      models::BatchOutput::Combined));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, std::vector<models::Artifact>{joined});
  EXPECT_TRUE(recorder_.ranges.empty());
  EXPECT_EQ(visible_entries(out_.path()), std::vector<std::string>{"Talk clips.mp4"});
  EXPECT_FALSE(fs::exists(staging_));
}

// When neither the staged file nor its destination exists, the run fails. The list is kept on
// disk.
TEST_F(PipelineResumeTest, PublishEntryWithBothFilesGoneFails) {
  const std::vector<models::PublishEntry> list{
      {(staging_ / "exports" / "x.mp4").string(), artifact(out_ / "x.mp4", "a")}};
  fs::create_directories(staging_);
  test_support::write_file(staging_ / "publish.json", models::to_text(list));
  const auto result = run(local_batch(source(), {range("a", 0, 1000)}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Processor did not report an output file");
  EXPECT_TRUE(fs::exists(staging_ / "publish.json"));  // a later run continues from here
}

// The user's file sits at the second entry's destination. The first entry is moved, publishing
// then stops with a Message error, and no completion marker is written.
TEST_F(PipelineResumeTest, FinalPathTakenIsNeverOverwritten) {
  copy(media("one second.mp4"), staging_ / "exports" / "first.mp4");
  copy(media("one second.mp4"), staging_ / "exports" / "second.mp4");
  test_support::write_file(out_ / "Talk" / "second.mp4", "the user's own file");
  write_publish_list_of_two();

  const auto result = run_both_ranges();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), processor::ProcessError::Kind::Message);
  EXPECT_EQ(result.error().display(), "Output already exists; choose a different folder");
  EXPECT_EQ(test_support::read_file(out_ / "Talk" / "second.mp4"), "the user's own file");
  EXPECT_TRUE(fs::exists(out_ / "Talk" / "first.mp4"));  // entries before it stay published
  EXPECT_TRUE(fs::exists(staging_ / "exports" / "second.mp4"));
  EXPECT_FALSE(fs::exists(marker_));
}

// A folder at the destination blocks the move just as a file does.
TEST_F(PipelineResumeTest, PublishNeverReplacesAFolderEntryEither) {
  copy(media("one second.mp4"), staging_ / "exports" / "a.mp4");
  fs::create_directories(out_ / "a.mp4");
  const std::vector<models::PublishEntry> list{
      {(staging_ / "exports" / "a.mp4").string(), artifact(out_ / "a.mp4", "a")}};
  test_support::write_file(staging_ / "publish.json", models::to_text(list));
  const auto result = run(local_batch(source(), {range("a", 0, 1000)}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Output already exists; choose a different folder");
}

// rename_no_replace returns an errno-style value: EEXIST when the target name is taken, and 0 once
// the rename is done.
TEST_F(PipelineResumeTest, RenameWithoutReplaceRefusesATakenName) {
  test_support::write_file(out_ / "from", "new");
  test_support::write_file(out_ / "to", "old");
  EXPECT_EQ(processor::rename_no_replace(out_ / "from", out_ / "to"), EEXIST);
  EXPECT_EQ(test_support::read_file(out_ / "to"), "old");
  EXPECT_EQ(processor::rename_no_replace(out_ / "from", out_ / "free"), 0);
  EXPECT_EQ(test_support::read_file(out_ / "free"), "new");
}

TEST_F(PipelineResumeTest, RangeMarkersTable) {
  struct Case {
    const char* name;
    const char* clip;           // media copied as the staged clip, nullptr: none
    bool marker_names_missing;  // the marker names a file that does not exist
    bool reused;
  };
  const Case cases[] = {
      {"valid marker", "one second.mp4", false, true},
      {"clip within the tolerance", "short.mp4", false, false},  // 0.6 + 0.2 < 1.0
      {"marker naming a missing file", nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir out;
    Recorder recorder;
    const fs::path staging = out / ".mivra-req-1";
    const fs::path staged = staging / "exports" / "kept.mp4";
    // With no clip given, nothing is staged, so the marker points at nothing real.
    if (c.clip) copy(media(c.clip), staged);
    fs::create_directories(staging);
    // A range marker holds the path of the clip it finished.
    test_support::write_file(
        staging / processor::range_marker_name("a"),
        c.marker_names_missing ? (staging / "nothing.mp4").string() : staged.string());
    const auto result = processor::process_batch_with_methods(
        local_batch(source(), {range("a", 0, 1000), range("b", 1000, 2000)}), out.path(),
        recorder.progress(), recorder.range_progress(), recorder.method());
    ASSERT_TRUE(result) << result.error().display();
    // A reused cut acquires no source. Range "b" has no marker, so it is always cut.
    EXPECT_EQ(recorder.was_acquired("a"), !c.reused);
    EXPECT_TRUE(recorder.was_acquired("b"));
    if (c.reused) {
      // A reused cut reports only Processing and then Completed.
      EXPECT_EQ(recorder.stages_of("a"),
                (std::vector{models::JobStage::Processing, models::JobStage::Completed}));
      EXPECT_EQ(fs::path((*result)[0].path).filename(), "kept.mp4");
      // A reused clip still carries its picture size.
      const auto size = tool_runtime::probe::dimensions((*result)[0].path);
      ASSERT_TRUE(size);
      EXPECT_EQ((*result)[0].width, size->first);
      EXPECT_EQ((*result)[0].height, size->second);
    }
  }
}

TEST_F(PipelineResumeTest, ClipShorterThanItsCutIsRejected) {
  // A 0.6 s source cannot give a 1 s cut: 0.6 + 0.2 < 1.0.
  const auto batch = local_batch(media("short.mp4"), {range("a", 0, 1000)});
  const auto result = run(batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "The source ends before the requested cut");
  EXPECT_TRUE(visible_entries(out_.path()).empty());
}

}  // namespace
