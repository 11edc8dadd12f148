// Bad requests and bad sources fail with a clear sentence and leave no partial
// file in the library.
#include <gtest/gtest.h>

#include <functional>

#include "processor/pipeline.h"
#include "tests/support/media_fixture.h"
#include "tests/support/small_disk.h"

namespace {

using namespace media_fixture;

// Each case builds its batch lazily from the shared media folder and writes into a fresh output
// under its own temporary root. In that root, a plain file named blocker makes blocker/out
// impossible to create. After the expected failure no visible entry may remain, even when an
// earlier cut of the same batch had already finished.
TEST(PipelineBadInputTest, Table) {
  test_support::TempDir media;
  // Two-second sources, one named as video only and one with both, plus a text file with a video
  // extension.
  make_media(media / "video only.mp4", 2.0, true, false);
  make_media(media / "both.mp4", 2.0);
  test_support::write_file(media / "notes.mp4", "this is not a video");

  struct Case {
    const char* name;
    std::function<models::CaptureBatch()> batch;
    std::string output;  // relative to a fresh folder
    std::function<void(const std::string&)> check;
  };
  // equals compares the whole message. contains accepts any longer text that includes the given
  // part.
  auto equals = [](std::string expected) {
    return [expected](const std::string& text) { EXPECT_EQ(text, expected); };
  };
  auto contains = [](std::string part) {
    return
        [part](const std::string& text) { EXPECT_NE(text.find(part), std::string::npos) << text; };
  };
  // The 5,000 to 6,000 ms cuts start after the 2 s sources end. The 1,000 to 3,000 cut starts
  // inside but runs a second past the end. Both give the same message.
  const Case cases[] = {
      {"invalid request", [&] { return local_batch(media / "both.mp4", {range("a b", 0, 1000)}); },
       "out", equals("Use unique valid request and range IDs")},
      {"missing local file",
       [&] { return local_batch(media / "missing.mp4", {range("a", 0, 1000)}); }, "out",
       equals("Choose an existing video file")},
      {"unplayable local file",
       [&] { return local_batch(media / "notes.mp4", {range("a", 0, 1000)}); }, "out",
       contains("Invalid data found when processing input")},
      {"cut past the end",
       [&] { return local_batch(media / "both.mp4", {range("a", 5000, 6000)}); }, "out",
       equals("The source ends before the requested cut")},
      {"audio cut past the end",
       [&] {
         return local_batch(media / "both.mp4", {range("a", 5000, 6000, models::MediaKind::Audio)});
       },
       "out", equals("The source ends before the requested cut")},
      {"cut running over the end",
       [&] { return local_batch(media / "both.mp4", {range("a", 1000, 3000)}); }, "out",
       equals("The source ends before the requested cut")},
      {"audio cut of a source without audio",
       [&] {
         return local_batch(media / "video only.mp4",
                            {range("a", 0, 1000, models::MediaKind::Audio)});
       },
       "out", contains("does not contain any stream")},
      {"second cut fails after the first finished",
       [&] {
         return local_batch(media / "both.mp4", {range("a", 0, 1000), range("b", 5000, 6000)});
       },
       "out", equals("The source ends before the requested cut")},
      {"output folder that cannot be made",
       [&] { return local_batch(media / "both.mp4", {range("a", 0, 1000)}); }, "blocker/out",
       equals("Not a directory (os error 20)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir root;
    test_support::write_file(root / "blocker", "");  // a file where a folder should be
    const fs::path output = root / c.output;
    Recorder recorder;
    // Fresh Recorder callbacks for each case keep one case's progress out of the next.
    const auto result = processor::process_batch_with_methods(
        c.batch(), output, recorder.progress(), recorder.range_progress(), recorder.method());
    ASSERT_FALSE(result);
    c.check(result.error().display());
    EXPECT_TRUE(visible_entries(output).empty()) << "partial files left in the library";
  }
}

TEST(PipelineBadInputTest, FullDiskFailsClearlyAndLeavesNoFile) {
  test_support::TempDir media;
  make_media(media / "both.mp4", 4.0);
  test_support::SmallDisk disk(64 * 1024);
  ASSERT_EQ(disk.error(), "");

  const fs::path output = disk / "out";
  // A 4 s source cut from 0 to 3,000 ms does not fit a 64 KiB disk, and every callback here is
  // null. The error must keep the OS wording and be flagged as a lack of space, and the output
  // folder must end up with no visible entries.
  const auto result = processor::process_batch_with_methods(
      local_batch(media / "both.mp4", {range("a", 0, 3000)}), output, nullptr, nullptr, nullptr);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().display().find("No space left on device"), std::string::npos)
      << result.error().display();
  EXPECT_TRUE(result.error().lacks_space()) << result.error().display();
  EXPECT_TRUE(visible_entries(output).empty());
}

}  // namespace
