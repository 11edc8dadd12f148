// Clip names from sources and cut times, and free names that never overwrite.
#include <gtest/gtest.h>

#include <filesystem>

#include "processor/local.h"
#include "processor/naming.h"
#include "processor/transform.h"
#include "tests/support/temp_dir.h"

namespace {

using models::CaptureBatch;

CaptureBatch youtube(std::optional<std::string> title) {
  CaptureBatch batch;
  batch.request_id = "r";
  batch.source = models::Source::YouTube{"https://youtu.be/x", std::move(title)};
  return batch;
}

CaptureBatch local(std::string title) {
  CaptureBatch batch;
  batch.request_id = "r";
  batch.source = models::Source::Local{"/tmp/in.mov", std::move(title)};
  return batch;
}

TEST(SourceNameTest, Table) {
  struct Case {
    CaptureBatch batch;
    std::string name;
  };
  const std::string long_ascii(300, 'a');
  // 199 ASCII bytes then a two-byte character that would end at byte 201.
  const std::string straddling = std::string(199, 'b') + "\xC3\xA9" + "tail";
  const Case cases[] = {
      {youtube("  A/B: <Live>?  "), "A B Live"},
      {youtube("...Intro..."), "Intro"},
      {youtube("???"), "Clip"},
      {youtube(std::nullopt), "Clip"},
      {youtube("tab\there\x7F"
               "end"),
       "tab here end"},
      {youtube("line\xE2\x80\xA8sep  and\xC2\xA0nbsp"), "line sep and nbsp"},
      {youtube(long_ascii), std::string(200, 'a')},
      {youtube(straddling), std::string(199, 'b')},
      {local("My Trip.mov"), "My Trip"},
      {local("a/b.c.mp4"), "b.c"},
      {local("Holiday.2024.mp4"), "Holiday.2024"},
      {local(".mp4"), "mp4"},
      {local("/videos/"), "videos"},
      {local(""), "Clip"},
      // A stem that is not UTF-8 gives way to the whole title.
      {local("d/\xff.mp4"), "d \xef\xbf\xbd.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(processor::source_name(c.batch), c.name);
}

TEST(TimestampTest, Table) {
  struct Case {
    std::uint64_t ms;
    const char* people;
    const char* compact;
  };
  for (const auto& c :
       {Case{0, "0", "00-00"}, Case{5'000, "5", "00-05"}, Case{59'999, "59", "00-59"},
        Case{65'000, "1:05", "01-05"}, Case{3'599'999, "59:59", "59-59"},
        Case{3'600'000, "1:00:00", "01-00-00"}, Case{43'389'000, "12:03:09", "12-03-09"},
        Case{444'245'000, "123:24:05", "123-24-05"}}) {
    EXPECT_EQ(processor::filename_timestamp(c.ms), c.people) << c.ms;
    EXPECT_EQ(processor::compact_timestamp(c.ms), c.compact) << c.ms;
  }
}

TEST(ClipNameTest, SingleCombinedAndSeparate) {
  CaptureBatch talk = youtube("Talk");
  talk.ranges = {{"a", 65'000, 125'000, models::MediaKind::Video}};
  EXPECT_EQ(processor::transform::clip_name(talk, talk.ranges[0]), "Talk-from-1:05-to-2:05.mp4");
  const models::ClipRange audio{"b", 5'000, 59'999, models::MediaKind::Audio};
  EXPECT_EQ(processor::transform::clip_name(talk, audio), "Talk-from-5-to-59.mp3");
  const models::ClipRange hour{"c", 3'600'000, 3'661'000, models::MediaKind::Video};
  EXPECT_EQ(processor::transform::clip_name(talk, hour), "Talk-from-1:00:00-to-1:01:01.mp4");

  CaptureBatch two = youtube("Talk");
  two.ranges = {{"a", 0, 5'000, models::MediaKind::Video},
                {"b", 3'590'000, 3'605'000, models::MediaKind::Video}};
  EXPECT_EQ(processor::transform::clip_name(two, two.ranges[0]), "00-00-to-00-05.mp4");
  EXPECT_EQ(processor::transform::clip_name(two, two.ranges[1]), "59-50-to-01-00-05.mp4");
  two.output_mode = models::BatchOutput::Combined;
  EXPECT_EQ(processor::transform::clip_name(two, two.ranges[0]), "Talk-from-0-to-5.mp4");
}

TEST(AvailablePathTest, Table) {
  test_support::TempDir dir;
  test_support::write_file(dir / "Talk.mp4", "");
  test_support::write_file(dir / "Talk (2).mp4", "");
  test_support::write_file(dir / "take1.2 final", "");
  test_support::write_file(dir / ".hidden", "");
  std::filesystem::create_directory(dir / "Talk");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.mp4");
  struct Case {
    const char* name;
    const char* result;
  };
  for (const auto& c : {Case{"Talk.mp4", "Talk (3).mp4"}, Case{"Talk", "Talk (2)"},
                        Case{"take1.2 final", "take1 (2).2 final"}, Case{"free.mp4", "free.mp4"},
                        Case{".hidden", ".hidden (2)"},
                        // A dangling link is "nothing there" for the existence test.
                        Case{"dangling.mp4", "dangling.mp4"}}) {
    EXPECT_EQ(processor::available_path(dir.path(), c.name), dir / c.result) << c.name;
  }
}

TEST(LocalCutArgsTest, VideoAndAudio) {
  const models::ClipRange video{"cut1", 65'000, 70'250, models::MediaKind::Video};
  const std::vector<std::string> expected_video{
      "-y", "-v",    "error", "-ss",       "65.000",     "-threads",  "2",    "-i", "/tmp/in.mov",
      "-t", "5.250", "-c:v",  "libx264",   "-preset",    "ultrafast", "-crf", "18", "-threads",
      "2",  "-c:a",  "aac",   "-movflags", "+faststart", "/s/out.mp4"};
  EXPECT_EQ(processor::local::build_exact_local_cut_args(video, "/tmp/in.mov", "/s/out.mp4"),
            expected_video);
  EXPECT_EQ(processor::local::work_file_name(video), "cut1-65000.mp4");

  const models::ClipRange audio{"a", 0, 1, models::MediaKind::Audio};
  const std::vector<std::string> expected_audio{
      "-y", "-v",    "error", "-ss",  "0.000",      "-threads", "2", "-i",        "/tmp/in.mov",
      "-t", "0.001", "-vn",   "-c:a", "libmp3lame", "-q:a",     "0", "/s/a-0.mp3"};
  EXPECT_EQ(processor::local::build_exact_local_cut_args(audio, "/tmp/in.mov", "/s/a-0.mp3"),
            expected_audio);
  EXPECT_EQ(processor::local::work_file_name(audio), "a-0.mp3");

  const models::ClipRange same_start{"b", 0, 1, models::MediaKind::Audio};
  EXPECT_NE(processor::local::work_file_name(audio), processor::local::work_file_name(same_start));
}

}  // namespace
