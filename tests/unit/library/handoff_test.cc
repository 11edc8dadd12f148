// Clipboard copies, opening and revealing, source links and clip details.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "library/handoff.h"
#include "tests/support/desktop_handoff_fakes.h"
#include "tests/unit/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using library_test::error_of;

class HandoffTest : public library_test::LibraryFixture {
 protected:
  test_support::FakeClipboard clipboard_;
  test_support::FakeOpener opener_;
};

// "link.mp4" is recorded without writing a file, because it is a symlink to b.mp4. The clipboard
// gets the resolved b.mp4. Order follows the request and duplicates are kept. The expected paths
// use canonical(out_) because the temporary home may itself sit behind a link.
TEST_F(HandoffTest, CopyPutsCanonicalFilesOnTheClipboardInOrder) {
  const auto job = completed_job({"a.mp4", "b.mp4"});
  fs::create_symlink(at("b.mp4"), at("link.mp4"));
  const auto linked = completed_job({"link.mp4"}, false);
  const std::vector<library::CopyArtifact> items{
      {linked, at("link.mp4")}, {job, at("a.mp4")}, {job, at("a.mp4")}};
  // The count includes the duplicate, so it equals the number of items requested.
  EXPECT_EQ(library::copy_artifacts(*queue_, clipboard_, items), 3u);
  const std::string real = fs::canonical(out_).string();
  EXPECT_EQ(clipboard_.files(),
            (std::vector<std::string>{real + "/b.mp4", real + "/a.mp4", real + "/a.mp4"}));
}

// Every row fails before the clipboard is written, shown by the earlier "/earlier" content
// surviving all of them. So every item is checked first. A FIFO gets the same "File not found" as
// a missing file.
TEST_F(HandoffTest, CopyFailsBeforeTouchingTheClipboard) {
  const auto job = completed_job({"a.mp4", "gone.mp4"});
  fs::remove(at("gone.mp4"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const auto piped = completed_job({"pipe"}, false);
  ASSERT_TRUE(clipboard_.copy_files({"/earlier"}));
  const std::pair<std::vector<library::CopyArtifact>, std::string> rows[] = {
      {{}, "Select a clip to copy"},
      {{{job, at("a.mp4")}, {job, at("other.mp4")}}, "File is not in the Mivra library"},
      {{{job, at("a.mp4")}, {job, at("gone.mp4")}}, "File not found"},
      {{{piped, at("pipe")}}, "File not found"},
  };
  for (const auto& [items, expected] : rows) {
    EXPECT_EQ(error_of(library::copy_artifacts(*queue_, clipboard_, items)), expected);
  }
  EXPECT_EQ(clipboard_.files(), std::vector<std::string>{"/earlier"});
  // Once the fake clipboard refuses, its failure becomes one fixed message, even for an otherwise
  // valid item.
  clipboard_.refuse(true);
  EXPECT_EQ(error_of(library::copy_artifacts(*queue_, clipboard_, {{job, at("a.mp4")}})),
            "Could not copy files to the clipboard");
}

// The second argument picks reveal over open. The missing file never reaches the opener, so the
// recorded calls hold only the two successes. An opener failure's text is passed through
// unchanged.
TEST_F(HandoffTest, OpenAndRevealNeedAnExistingFile) {
  test_support::write_file(at("a.mp4"), "");
  EXPECT_TRUE(library::open_path(opener_, at("a.mp4"), false));
  EXPECT_TRUE(library::open_path(opener_, at("a.mp4"), true));
  EXPECT_EQ(error_of(library::open_path(opener_, at("gone.mp4"), true)), "File no longer exists");
  EXPECT_EQ(opener_.calls(),
            (std::vector<std::string>{"open " + at("a.mp4"), "reveal " + at("a.mp4")}));
  opener_.fail_with("Could not open file");
  EXPECT_EQ(error_of(library::open_path(opener_, at("a.mp4"), false)), "Could not open file");
}

// The opened text is the parsed and re-serialised URL: the host is lowercased, a backslash is read
// as a path slash, and a space becomes %20. Accepted rows are https with host youtube.com, a
// subdomain of it, or youtu.be. Look-alike hosts, http, a missing scheme, and the name appearing
// only in the query are refused.
TEST_F(HandoffTest, SourceLinksOpenOnlyYouTubeAsTheUrlRulesReadThem) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"https://YOUTUBE.com/watch?v=abc", "https://youtube.com/watch?v=abc"},
      {"https://m.music.youtube.com/x", "https://m.music.youtube.com/x"},
      {"https://youtu.be/abc?t=3#frag", "https://youtu.be/abc?t=3#frag"},
      // Another parser would read evil.com as the host of the raw text.
      {"https://www.youtube.com\\@evil.com/", "https://www.youtube.com/@evil.com/"},
      {"https://www.youtube.com/a b", "https://www.youtube.com/a%20b"},
      {"http://www.youtube.com/", std::nullopt},
      {"https://notyoutube.com/", std::nullopt},
      {"https://youtube.com.evil.com/", std::nullopt},
      {"https://evil.com/?youtube.com", std::nullopt},
      {"youtube.com/watch", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, opened] : rows) {
    const auto before = opener_.calls().size();
    const auto result = library::open_source_url(opener_, url);
    if (opened) {
      EXPECT_TRUE(result) << url;
      // ASSERT stops the row before back() could read an empty call list.
      ASSERT_EQ(opener_.calls().size(), before + 1) << url;
      EXPECT_EQ(opener_.calls().back(), "uri " + *opened);
    } else {
      // A refused link never reaches the opener.
      EXPECT_EQ(error_of(result), "Invalid source link") << url;
      EXPECT_EQ(opener_.calls().size(), before) << url;
    }
  }
}

// The fraction uses the fewest three-digit groups that keep it exact. For example, 120,000,000 ns
// prints ".120", 123,456,000 ns prints ".123456", 1 ns needs all nine digits, and zero prints no
// fraction. POSIX TZ offsets are written west-positive, so "IST-5:30" prints +05:30 and "EST5"
// prints -05:00.
TEST(Rfc3339Test, LocalTimeWithOffsetAndShortestExactFraction) {
  const char* old = std::getenv("TZ");
  // The value is copied because the pointer getenv returns may not survive the later setenv. TZ is
  // restored at the end so that later tests see the zone they started with.
  const std::string saved = old ? old : "";
  struct Row {
    const char* zone;
    std::timespec time;
    std::string text;
  };
  const Row rows[] = {
      {"UTC0", {1'700'000'000, 0}, "2023-11-14T22:13:20+00:00"},
      {"UTC0", {1'700'000'000, 120'000'000}, "2023-11-14T22:13:20.120+00:00"},
      {"UTC0", {1'700'000'000, 123'456'000}, "2023-11-14T22:13:20.123456+00:00"},
      {"UTC0", {1'700'000'000, 1}, "2023-11-14T22:13:20.000000001+00:00"},
      {"IST-5:30", {1'700'000'000, 0}, "2023-11-15T03:43:20+05:30"},
      {"EST5", {1'700'000'000, 500'000'000}, "2023-11-14T17:13:20.500-05:00"},
  };
  for (const auto& row : rows) {
    ::setenv("TZ", row.zone, 1);
    ::tzset();
    EXPECT_EQ(library::rfc3339_local(row.time), row.text) << row.zone;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Recorded width and height give the "W × H" text, an audio artifact shows "Audio", and a local
// source has no link.
TEST_F(HandoffTest, DetailsOfRecordedClips) {
  const auto local =
      recorded_job({{models::ArtifactKind::Video, at("Trips/clip.mp4"), "r1", 1920, 1080},
                    {models::ArtifactKind::Audio, at("song.m4a"), "r2", {}, {}},
                    {models::ArtifactKind::Video, at("Trips/.."), "r3", {}, {}}});
  fs::create_directories(out_ / "Trips");
  test_support::write_file(at("Trips/clip.mp4"), "clip Trips/clip.mp4");
  test_support::write_file(at("song.m4a"), "song");
  const auto youtube =
      completed_job({"yt.mp4"}, true, models::Source::YouTube{"https://youtu.be/abcdefghijk", {}});

  auto clip = library::artifact_details(*queue_, local, at("Trips/clip.mp4"));
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->name, "clip.mp4");
  // The size is the byte count written to the file, not a stored value.
  EXPECT_EQ(clip->file_size, std::string("clip Trips/clip.mp4").size());
  EXPECT_EQ(clip->resolution, "1920 \u00d7 1080");
  EXPECT_EQ(clip->source_url, std::nullopt);
  // The creation time comes from the file on disk, so the test only checks that it is present.
  EXPECT_FALSE(clip->created_at.empty());
  // to_ordered fixes the key order, so the substring checks prove both that resolution and
  // createdAt are adjacent and that sourceUrl comes last as null.
  const auto text = json::write_text(library::to_ordered(*clip));
  EXPECT_NE(text.find(R"("resolution":"1920 × 1080","createdAt":")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sourceUrl":null})"), std::string::npos) << text;

  EXPECT_EQ(library::artifact_details(*queue_, local, at("song.m4a"))->resolution, "Audio");
  // No file name to show, no stored size, and no regular file for ffprobe.
  auto nameless = library::artifact_details(*queue_, local, at("Trips/.."));
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->name, "Clip");
  EXPECT_EQ(nameless->resolution, "Unknown");
  EXPECT_EQ(library::artifact_details(*queue_, youtube, at("yt.mp4"))->source_url,
            "https://youtu.be/abcdefghijk");

  fs::remove(at("song.m4a"));
  // All three cases give "File not found": a recorded file now deleted, a real file asked for
  // under the wrong job, and a path no job records.
  for (const auto& [id, path] : std::vector<std::pair<std::uint64_t, std::string>>{
           {local, at("song.m4a")}, {youtube, at("Trips/clip.mp4")}, {local, at("nothing")}}) {
    EXPECT_EQ(error_of(library::artifact_details(*queue_, id, path)), "File not found") << path;
  }
}

}  // namespace
