// Which capture requests may be processed, and the sentence for the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "processor/validate.h"
#include "tests/support/temp_dir.h"

namespace {

using models::CaptureBatch;

constexpr const char* IDS = "Use unique valid request and range IDs";
constexpr const char* BAD_URL = "Use a valid YouTube URL";
constexpr const char* NOT_YOUTUBE = "Use a YouTube video URL";
constexpr const char* NO_FILE = "Choose an existing video file";
constexpr const char* RANGES = "Use 1\u201320 valid ranges";
constexpr const char* ONE_KIND = "Combined batches must use one media kind";

CaptureBatch youtube_batch(std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ") {
  CaptureBatch batch;
  batch.request_id = "req-1";
  batch.source = models::Source::YouTube{std::move(url), std::nullopt};
  batch.ranges = {{"a", 0, 1000, models::MediaKind::Video}};
  return batch;
}

std::vector<models::ClipRange> ranges(std::size_t count) {
  std::vector<models::ClipRange> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back({"r" + std::to_string(i), i * 1000, i * 1000 + 500, models::MediaKind::Video});
  }
  return out;
}

struct Case {
  const char* name;
  std::function<void(CaptureBatch&)> change;
  const char* message;  // nullptr: valid
};

TEST(ValidateBatchTest, RulesInOrder) {
  const Case cases[] = {
      {"valid", [](CaptureBatch&) {}, nullptr},
      {"request id of 128", [](CaptureBatch& b) { b.request_id = std::string(128, 'x'); }, nullptr},
      {"request id of 129", [](CaptureBatch& b) { b.request_id = std::string(129, 'x'); }, IDS},
      {"empty request id", [](CaptureBatch& b) { b.request_id.clear(); }, IDS},
      {"request id with a dot", [](CaptureBatch& b) { b.request_id = "a.b"; }, IDS},
      {"request id with a slash", [](CaptureBatch& b) { b.request_id = "../x"; }, IDS},
      {"non-ASCII request id", [](CaptureBatch& b) { b.request_id = "caf\xC3\xA9"; }, IDS},
      {"bad id beats missing ranges",
       [](CaptureBatch& b) {
         b.request_id = "a b";
         b.ranges.clear();
       },
       IDS},
      {"range id of 64", [](CaptureBatch& b) { b.ranges[0].id = std::string(64, 'r'); }, nullptr},
      {"range id of 65", [](CaptureBatch& b) { b.ranges[0].id = std::string(65, 'r'); }, IDS},
      {"empty range id", [](CaptureBatch& b) { b.ranges[0].id.clear(); }, IDS},
      {"ids differing in case",
       [](CaptureBatch& b) {
         b.ranges = {{"a", 0, 1, {}}, {"A", 0, 1, {}}};
       },
       nullptr},
      {"repeated range id",
       [](CaptureBatch& b) {
         b.ranges = {{"a", 0, 1, {}}, {"a", 2, 3, {}}};
       },
       IDS},
      {"www link", [](CaptureBatch& b) { b = youtube_batch("https://www.youtube.com/watch?v=x"); },
       nullptr},
      {"capital host", [](CaptureBatch& b) { b = youtube_batch("https://WWW.YOUTUBE.COM/watch"); },
       nullptr},
      {"short link", [](CaptureBatch& b) { b = youtube_batch("https://youtu.be/x"); }, nullptr},
      {"music site", [](CaptureBatch& b) { b = youtube_batch("https://music.youtube.com/x"); },
       nullptr},
      {"http scheme", [](CaptureBatch& b) { b = youtube_batch("http://www.youtube.com/watch"); },
       NOT_YOUTUBE},
      {"www short link", [](CaptureBatch& b) { b = youtube_batch("https://www.youtu.be/x"); },
       NOT_YOUTUBE},
      {"look-alike domain",
       [](CaptureBatch& b) { b = youtube_batch("https://notyoutube.com/watch"); }, NOT_YOUTUBE},
      {"user info trick",
       [](CaptureBatch& b) { b = youtube_batch("https://www.youtube.com@evil.com/watch"); },
       NOT_YOUTUBE},
      {"backslash trick",
       [](CaptureBatch& b) { b = youtube_batch("https://evil.com\\@www.youtube.com/"); },
       NOT_YOUTUBE},
      {"trailing dot", [](CaptureBatch& b) { b = youtube_batch("https://www.youtube.com./x"); },
       NOT_YOUTUBE},
      {"percent-encoded host",
       [](CaptureBatch& b) { b = youtube_batch("https://www.%79outube.com/watch"); }, nullptr},
      {"no host", [](CaptureBatch& b) { b = youtube_batch("mailto:a@youtube.com"); }, NOT_YOUTUBE},
      {"no URL", [](CaptureBatch& b) { b = youtube_batch("youtube"); }, BAD_URL},
      {"URL beats range count",
       [](CaptureBatch& b) {
         b = youtube_batch("::");
         b.ranges = ranges(21);
       },
       BAD_URL},
      {"no ranges", [](CaptureBatch& b) { b.ranges.clear(); }, RANGES},
      {"20 ranges", [](CaptureBatch& b) { b.ranges = ranges(20); }, nullptr},
      {"21 ranges", [](CaptureBatch& b) { b.ranges = ranges(21); }, RANGES},
      {"start equals end", [](CaptureBatch& b) { b.ranges[0].end_ms = b.ranges[0].start_ms; },
       RANGES},
      {"combined with two kinds",
       [](CaptureBatch& b) {
         b.output_mode = models::BatchOutput::Combined;
         b.ranges = {{"v", 0, 1, models::MediaKind::Video}, {"a", 0, 1, models::MediaKind::Audio}};
       },
       ONE_KIND},
      {"separate with two kinds",
       [](CaptureBatch& b) {
         b.ranges = {{"v", 0, 1, models::MediaKind::Video}, {"a", 0, 1, models::MediaKind::Audio}};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    CaptureBatch batch = youtube_batch();
    c.change(batch);
    const auto result = processor::validate_batch(batch);
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), processor::ProcessError::Kind::Message) << c.name;
      EXPECT_EQ(result.error().display(), c.message) << c.name;
    }
  }
}

TEST(ValidateBatchTest, RangeTextIsTwentyThreeBytes) {
  EXPECT_EQ(std::string(RANGES).size(), 23u);
}

TEST(ValidateBatchTest, LocalSourceMustBeAnExistingRegularFile) {
  test_support::TempDir dir;
  test_support::write_file(dir / "clip.mov", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "clip.mov", dir / "link.mov");
  struct LocalCase {
    std::string path;
    const char* message;
  };
  for (const auto& c : {LocalCase{(dir / "clip.mov").string(), nullptr},
                        LocalCase{(dir / "link.mov").string(), nullptr},
                        LocalCase{(dir / "folder").string(), NO_FILE},
                        LocalCase{(dir / "missing.mov").string(), NO_FILE}}) {
    CaptureBatch batch = youtube_batch();
    batch.source = models::Source::Local{c.path, "Clip"};
    const auto result = processor::validate_batch(batch);
    if (c.message) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().display(), c.message);
    } else {
      EXPECT_TRUE(result) << c.path;
    }
  }
}

}  // namespace
