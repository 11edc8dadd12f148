/*
 * Checks the pending work file that stores a queued WorkItem as JSON: the exact bytes written, the
 * round trip through read_work_item, and which hand-made texts the reader accepts. It also checks
 * that load_pending treats a missing or half-written file as no item, where the queue's files sit
 * beside the database, and which request ids are allowed.
 */
#include "jobs/work_item.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace jobs {
namespace {

// A one-range local batch used as the payload of every pending file below.
models::CaptureBatch local_batch() {
  models::CaptureBatch batch;
  batch.request_id = "req-1";
  batch.source = models::Source::Local{"/videos/a.mp4", "A"};
  batch.ranges = {models::ClipRange{"r1", 0, 1500, models::MediaKind::Video}};
  return batch;
}

TEST(PendingFile, WritesTheExactBytes) {
  WorkItem item{42, local_batch(), std::nullopt, "/home/u/Clips"};
  // The expected text fixes key order, a null replacement and the defaults written for the batch,
  // such as outputMode and a null qualityHeight.
  EXPECT_EQ(
      write_work_item(item).value(),
      R"({"id":42,"batch":{"requestId":"req-1","captureOrigin":"desktop","source":{"kind":"local",)"
      R"("path":"/videos/a.mp4","title":"A"},"outputMode":"separate","preset":{"qualityHeight":null},)"
      R"("ranges":[{"id":"r1","startMs":0,"endMs":1500,"mediaKind":"video"}]},"replacement":null,)"
      R"("output_dir":"/home/u/Clips"})");
  item.replacement = Replacement{7, "/home/u/Clips/a.mp4"};
  const std::string text = write_work_item(item).value();
  EXPECT_NE(text.find(R"("replacement":{"job_id":7,"path":"/home/u/Clips/a.mp4"},"output_dir")"),
            std::string::npos);
  // Reading the written text gives back an equal item, replacement included.
  EXPECT_EQ(read_work_item(text).value(), item);
}

TEST(PendingFile, RefusesAFolderThatIsNotUtf8) {
  WorkItem item{1, local_batch(), std::nullopt, std::filesystem::path("/tmp/\xFF")};
  // A folder path holding a byte that is not valid UTF-8 cannot become a JSON string, so writing
  // returns an error instead.
  EXPECT_EQ(write_work_item(item).error(), "path contains invalid UTF-8 characters");
}

TEST(PendingFile, ReaderCases) {
  const std::string batch = write_work_item(WorkItem{1, local_batch(), std::nullopt, "/o"}).value();
  // Cuts the batch object out of a written file, from after the eight characters of the batch key
  // up to the replacement key, so each case can reuse it among other fields.
  const std::string batch_json = batch.substr(
      batch.find("\"batch\":") + 8, batch.find(",\"replacement\"") - batch.find("\"batch\":") - 8);
  struct Case {
    std::string text;
    bool reads;
  };
  // Accepted: a missing replacement, trailing whitespace, extra keys and any key order. Refused: a
  // duplicate key, trailing text, a missing output_dir or id, a negative id, a replacement without
  // its path, a cut-off text and an empty one.
  const Case cases[] = {
      {R"({"id":3,"batch":)" + batch_json + R"(,"output_dir":"/o"})", true},  // replacement absent
      {R"({"id":3,"batch":)" + batch_json +
           R"(,"replacement":null,"output_dir":"/o"}  )"
           "\n",
       true},
      {R"({"output_dir":"/o","extra":[1,2],"batch":)" + batch_json + R"(,"id":3})", true},
      {R"({"id":3,"id":3,"batch":)" + batch_json + R"(,"output_dir":"/o"})", false},
      {R"({"id":3,"batch":)" + batch_json + R"(,"output_dir":"/o"} x)", false},
      {R"({"id":3,"batch":)" + batch_json + R"(})", false},
      {R"({"batch":)" + batch_json + R"(,"output_dir":"/o"})", false},
      {R"({"id":-3,"batch":)" + batch_json + R"(,"output_dir":"/o"})", false},
      {R"({"id":3,"batch":)" + batch_json + R"(,"replacement":{"job_id":1},"output_dir":"/o"})",
       false},
      {R"({"id":3,"batch":)" + batch_json.substr(0, 20), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_work_item(c.text).has_value(), c.reads) << c.text;
  }
}

TEST(PendingFile, LoadTreatsMissingAndTornFilesAsAbsent) {
  test_support::TempDir dir;
  EXPECT_FALSE(load_pending(dir / "pending-1.json"));
  const std::string text = write_work_item(WorkItem{1, local_batch(), std::nullopt, "/o"}).value();
  // Half of a valid file reads as no file at all, not as an error.
  test_support::write_file(dir / "pending-1.json", text.substr(0, text.size() / 2));
  EXPECT_FALSE(load_pending(dir / "pending-1.json"));
  test_support::write_file(dir / "pending-1.json", text);
  EXPECT_EQ(load_pending(dir / "pending-1.json")->id, 1u);
}

TEST(QueueFiles, LieBesideTheDatabase) {
  test_support::ScopedHome home;
  EXPECT_EQ(pending_path(42).filename(), "pending-42.json");
  EXPECT_EQ(pending_path(42).parent_path(), default_database_path().parent_path());
  EXPECT_EQ(default_database_path().filename(), "mivra.db");
  EXPECT_EQ(default_output_dir(), default_database_path().parent_path() / "Clips");
  EXPECT_EQ(staging_dir("/o", "abc"), std::filesystem::path("/o/.mivra-abc"));
  EXPECT_EQ(completion_marker("/o", "abc"), std::filesystem::path("/o/.mivra-abc.completed.json"));
}

TEST(SafeRequestId, AllowsOnlyLettersDigitsUnderscoreAndDash) {
  EXPECT_TRUE(safe_request_id(""));
  EXPECT_TRUE(safe_request_id("aZ09_-"));
  for (const char* bad : {"a/b", "..", "a.b", "a b", "\xC3\xA9"})
    EXPECT_FALSE(safe_request_id(bad)) << bad;
}

}  // namespace
}  // namespace jobs
