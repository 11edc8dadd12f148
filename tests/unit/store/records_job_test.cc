/*
 * Tests JSON writing and reading for job records, artifact lists, publish lists, output folders
 * and library items, plus the text forms of job stages and statuses. Golden strings fix the field
 * order of to_text and the sorted order of write_canonical. Case tables fix each reader's error
 * messages: readers of text add a line and column, and library_items_from_value, working on a
 * parsed tree, does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/models.h"

namespace {

using models::Artifact;
using models::ArtifactKind;
using models::JobRecord;
using models::JobStage;
using models::JobStatus;
using models::LibraryItem;
using models::MediaKind;
using models::RangeProgress;
using models::Source;

// range_progress gets r1 before a0, but both outputs list a0 first, so the map is written in key
// order.
JobRecord sample_record() {
  JobRecord r;
  r.id = 42;
  r.batch.request_id = "req-1";
  r.batch.capture_origin = "extension";
  r.batch.source = Source::YouTube{"https://youtu.be/x", std::nullopt};
  r.batch.ranges = {{"r1", 0, 1000, MediaKind::Video}};
  r.status = JobStatus::Processing;
  r.stage = JobStage::Downloading;
  r.progress = 37;
  // RangeProgress takes stage, progress, download bytes and resolution height, in the order the
  // written keys show.
  r.range_progress["r1"] = RangeProgress{JobStage::Downloading, 50, std::nullopt, 720};
  r.range_progress["a0"] = RangeProgress{JobStage::Queued, std::nullopt, 123456, std::nullopt};
  r.artifacts = {
      Artifact{ArtifactKind::Video, "/c/a.mp4", "r1", 1280, 720},
      Artifact{ArtifactKind::Audio, "/c/b.m4a", std::nullopt, std::nullopt, std::nullopt}};
  r.error = "Cut failed";
  return r;
}

TEST(JobRecordText, GoldenText) {
  // The batch fields sit flat at the top level between id and status, not nested under a key of
  // their own.
  EXPECT_EQ(
      models::to_text(sample_record()),
      R"({"id":42,"requestId":"req-1","captureOrigin":"extension","source":{"kind":"youtube",)"
      R"("url":"https://youtu.be/x","title":null},"outputMode":"separate",)"
      R"("preset":{"qualityHeight":null},"ranges":[{"id":"r1","startMs":0,"endMs":1000,)"
      R"("mediaKind":"video"}],"status":"processing","stage":"downloading","progress":37,)"
      R"("rangeProgress":{"a0":{"stage":"queued","progress":null,"downloadBytes":123456,)"
      R"("resolutionHeight":null},"r1":{"stage":"downloading","progress":50,)"
      R"("downloadBytes":null,"resolutionHeight":720}},"artifacts":[{"kind":"video",)"
      R"("path":"/c/a.mp4","rangeId":"r1","width":1280,"height":720},{"kind":"audio",)"
      R"("path":"/c/b.m4a","rangeId":null,"width":null,"height":null}],"error":"Cut failed"})");
}

TEST(JobRecordText, EmptyRecordWritesEveryKey) {
  // Defaults: id 0, queued status and stage, null progress and error, and empty progress map,
  // artifact list and range list; every key is written even so.
  JobRecord r;
  r.batch.request_id = "q";
  r.batch.source = Source::Local{"/a.mp4", "a"};
  EXPECT_EQ(models::to_text(r),
            R"({"id":0,"requestId":"q","captureOrigin":"desktop","source":{"kind":"local",)"
            R"("path":"/a.mp4","title":"a"},"outputMode":"separate",)"
            R"("preset":{"qualityHeight":null},"ranges":[],"status":"queued","stage":"queued",)"
            R"("progress":null,"rangeProgress":{},"artifacts":[],"error":null})");
}

TEST(JobRecordValue, KeysSortedAtEveryLevel) {
  EXPECT_EQ(
      json::write_canonical(models::to_value(sample_record())),
      R"({"artifacts":[{"height":720,"kind":"video","path":"/c/a.mp4","rangeId":"r1",)"
      R"("width":1280},{"height":null,"kind":"audio","path":"/c/b.m4a","rangeId":null,)"
      R"("width":null}],"captureOrigin":"extension","error":"Cut failed","id":42,)"
      R"("outputMode":"separate","preset":{"qualityHeight":null},"progress":37,)"
      R"("rangeProgress":{"a0":{"downloadBytes":123456,"progress":null,)"
      R"("resolutionHeight":null,"stage":"queued"},"r1":{"downloadBytes":null,"progress":50,)"
      R"("resolutionHeight":720,"stage":"downloading"}},"ranges":[{"endMs":1000,"id":"r1",)"
      R"("mediaKind":"video","startMs":0}],"requestId":"req-1","source":{"kind":"youtube",)"
      R"("title":null,"url":"https://youtu.be/x"},"stage":"downloading","status":"processing"})");
}

TEST(JobEnums, StringsDisplayNamesAndStoreTexts) {
  struct Case {
    const char* column;
    JobStage stage;
  };
  // Parsing is case-sensitive, and any unknown or empty text, including "Downloading" and
  // "running", falls back to Queued.
  const Case stages[] = {{"downloading", JobStage::Downloading}, {"Downloading", JobStage::Queued},
                         {"running", JobStage::Queued},          {"", JobStage::Queued},
                         {"combining", JobStage::Combining},     {"cutting", JobStage::Cutting}};
  for (const auto& c : stages)
    EXPECT_EQ(models::job_stage_from_text(c.column), c.stage) << c.column;

  // Round-trips every value from 0 up to Failed through its string and back.
  for (int i = 0; i <= static_cast<int>(JobStage::Failed); ++i) {
    const auto stage = static_cast<JobStage>(i);
    EXPECT_EQ(models::job_stage_from_text(models::to_string(stage)), stage);
  }
  for (int i = 0; i <= static_cast<int>(JobStatus::Failed); ++i) {
    const auto status = static_cast<JobStatus>(i);
    EXPECT_EQ(models::job_status_from_text(models::to_string(status)), status);
  }
  EXPECT_EQ(models::job_status_from_text("Completed"), JobStatus::Queued);
  // display_name is capitalised, while to_string gives the lowercase form that job_stage_from_text
  // reads.
  EXPECT_EQ(models::display_name(JobStage::Downloading), "Downloading");
  EXPECT_EQ(models::to_string(JobStage::Downloading), "downloading");

  // Waiting, Queued and Processing count as active; Failed and Cancelled do not.
  EXPECT_TRUE(models::is_active(JobStatus::Waiting));
  EXPECT_TRUE(models::is_active(JobStatus::Queued));
  EXPECT_TRUE(models::is_active(JobStatus::Processing));
  EXPECT_FALSE(models::is_active(JobStatus::Failed));
  EXPECT_FALSE(models::is_active(JobStatus::Cancelled));
  // stage_for gives a stage for Cancelled but none for Processing.
  EXPECT_EQ(models::stage_for(JobStatus::Cancelled), JobStage::Cancelled);
  EXPECT_EQ(models::stage_for(JobStatus::Processing), std::nullopt);
}

TEST(ArtifactList, RoundTripIsByteExact) {
  const auto artifacts = sample_record().artifacts;
  const std::string text = models::to_text(artifacts);
  EXPECT_EQ(text,
            R"([{"kind":"video","path":"/c/a.mp4","rangeId":"r1","width":1280,"height":720},)"
            R"({"kind":"audio","path":"/c/b.m4a","rangeId":null,"width":null,"height":null}])");
  // Both readers must rebuild an equal list whose text matches byte for byte.
  for (auto reader : {models::artifacts_from_text, models::artifacts_from_bytes}) {
    auto read = reader(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, artifacts);
    EXPECT_EQ(models::to_text(*read), text);
  }
  EXPECT_EQ(models::to_text(std::vector<Artifact>{}), "[]");
  EXPECT_EQ(models::artifacts_from_text("[]")->size(), 0u);
}

struct ArtifactCase {
  const char* text;
  const char* error;  // empty: reads
};

TEST(ArtifactList, ReaderCaseTable) {
  // Keys may come in any order, unknown keys are ignored and missing optionals read as null. Width
  // and height run from 0 to 4294967295. Columns count characters read: 16 in the "Video" row is
  // the 16 characters up to and including the closing quote of the bad kind.
  const ArtifactCase cases[] = {
      {R"([{"path":"/a","kind":"audio"}])", ""},
      {R"([{"kind":"slide","path":"/a","rangeId":null,"width":null,"height":null,"x":1}])", ""},
      {R"([{"kind":"Video","path":"/a"}])",
       "unknown variant `Video`, expected one of `video`, `audio`, `slide`, `transcript` at line "
       "1 column 16"},
      {R"([{"kind":"image","path":"/a"}])",
       "unknown variant `image`, expected one of `video`, `audio`, `slide`, `transcript` at line "
       "1 column 16"},
      {R"([{"kind":"video"}])", "missing field `path` at line 1 column 17"},
      {R"([{"path":"/a"}])", "missing field `kind` at line 1 column 14"},
      {R"([{"kind":"video","path":"/a","width":4294967295}])", ""},
      {R"([{"kind":"video","path":"/a","width":4294967296}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
      {R"([{"kind":"video","path":"/a","height":-1}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {R"([{"kind":"video","path":"/a","height":1.5}])",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 41"},
      {R"([{"kind":"video","path":"/a","height":"7"}])",
       "invalid type: string \"7\", expected u32 at line 1 column 41"},
      {R"([{"kind":"video","path":"/a","path":"/b"}])",
       "duplicate field `path` at line 1 column 35"},
      {R"([{"kind":"video","path":"/a"},3])",
       "invalid type: integer `3`, expected struct Artifact at line 1 column 31"},
      {R"({"kind":"video","path":"/a"})",
       "invalid type: map, expected a sequence at line 1 column 28"},
  };
  for (const auto& c : cases) {
    auto read = models::artifacts_from_text(c.text);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

TEST(ArtifactList, MissingOptionalsReadAsNone) {
  auto read = models::artifacts_from_text(R"([{"kind":"video","path":"/a"}])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)[0],
            (Artifact{ArtifactKind::Video, "/a", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(PublishList, RoundTripAndFaults) {
  const std::vector<models::PublishEntry> list = {
      {"/s/.staging/r1.mp4", Artifact{ArtifactKind::Video, "/c/a.mp4", "r1", 640, 360}},
      {"/s/.staging/all.m4a", Artifact{ArtifactKind::Audio, "/c/b.m4a"}}};
  const std::string text = models::to_text(list);
  // Each entry is written as a two-item array: the staging path, then the artifact.
  EXPECT_EQ(text, R"([["/s/.staging/r1.mp4",{"kind":"video","path":"/c/a.mp4","rangeId":"r1",)"
                  R"("width":640,"height":360}],["/s/.staging/all.m4a",{"kind":"audio",)"
                  R"("path":"/c/b.m4a","rangeId":null,"width":null,"height":null}]])");
  auto read = models::publish_list_from_bytes(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, list);
  EXPECT_EQ(models::to_text(*read), text);

  const ArtifactCase faults[] = {
      {R"([["/s"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 7"},
      {R"([["/s",{"kind":"video","path":"/a"},1]])",
       "invalid length 3, expected a tuple of size 2 at line 1 column 38"},
      {R"([[1,{"kind":"video","path":"/a"}]])",
       "invalid type: integer `1`, expected a string at line 1 column 3"},
      {R"([{"kind":"video","path":"/a"}])",
       "invalid type: map, expected a tuple of size 2 at line 1 column 29"},
      {R"([["/s",{"kind":"video"}]])", "missing field `path` at line 1 column 23"},
  };
  for (const auto& c : faults) {
    auto r = models::publish_list_from_bytes(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(OutputFolders, WrittenUnderKeyInListOrder) {
  json::Ordered snapshot = json::Ordered::object();
  snapshot["outputFolder"] = "/c";
  // The list is added under the given key after the keys already in the snapshot, in list order
  // and not sorted; a slash in a name is kept as is.
  models::write_folders(snapshot, "folders", {{"b", "#00ff00"}, {"a/x", "#112233"}});
  EXPECT_EQ(json::write_text(snapshot),
            R"({"outputFolder":"/c","folders":[{"name":"b","color":"#00ff00"},)"
            R"({"name":"a/x","color":"#112233"}]})");
  // to_value gives a tree that write_canonical writes with sorted keys.
  EXPECT_EQ(json::write_canonical(models::to_value(models::OutputFolder{"b", "#000000"})),
            R"({"color":"#000000","name":"b"})");
}

struct ItemCase {
  const char* text;
  const char* error;  // empty: reads
};

TEST(LibraryItems, ReaderCaseTable) {
  // Errors here carry no position because the reader takes a parsed tree. kind may sit anywhere in
  // an item, extra keys such as jobId on a folder are ignored, and jobId accepts any u64 up to
  // 18446744073709551615.
  const ItemCase cases[] = {
      {R"([])", ""},
      {R"([{"jobId":7,"path":"/c/a.mp4","kind":"artifact"},{"kind":"folder","name":"x/y"},)"
       R"({"kind":"job","jobId":18446744073709551615}])",
       ""},
      {R"([{"kind":"folder","name":"x","jobId":3}])", ""},
      {R"([{"kind":"file","path":"/a"}])",
       "unknown variant `file`, expected one of `artifact`, `folder`, `job`"},
      {R"([{"kind":"artifact","jobId":1}])", "missing field `path`"},
      {R"([{"kind":"job"}])", "missing field `jobId`"},
      {R"([{"kind":"folder"}])", "missing field `name`"},
      {R"([{"name":"x"}])", "missing field `kind`"},
      {R"([{"kind":"job","jobId":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"kind":"job","jobId":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"kind":"job","jobId":"7"}])", "invalid type: string \"7\", expected u64"},
      {R"([{"kind":"job","jobId":1},"x"])",
       "invalid type: string \"x\", expected internally tagged enum LibraryItem"},
      {R"({"kind":"job","jobId":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = models::library_items_from_value(json::Value::parse(c.text));
    if (c.error[0] == '\0') {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

TEST(LibraryItems, VariantsAndRepeatedKeys) {
  auto read = models::library_items_from_value(json::Value::parse(
      R"([{"jobId":7,"path":"/c/a.mp4","kind":"artifact"},{"kind":"folder","name":"x","jobId":3},)"
      R"({"kind":"job","jobId":1,"jobId":2}])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 3u);
  // The folder item reads equal to one built from its name alone, with the stray jobId 3 dropped.
  EXPECT_EQ((*read)[0], LibraryItem(LibraryItem::Artifact{7, "/c/a.mp4"}));
  EXPECT_EQ((*read)[1], LibraryItem(LibraryItem::Folder{"x"}));
  EXPECT_EQ((*read)[2], LibraryItem(LibraryItem::Job{2}));  // last value wins
}

}  // namespace
