/*
 * Checks how the fast path reads format records from the info JSON before fetching anything. It
 * covers which requested format becomes the audio track, which video codecs may be copied through,
 * and where a stream's byte length comes from. It also covers which hosts count as media servers,
 * and how download and download_audio word their refusals. Each format is a small JSON object
 * built by fmt, and links are MEDIA with a format number appended.
 */
#include <gtest/gtest.h>

#include "processor/fast/download.h"
#include "processor/fast/link.h"
#include "processor/fast/track.h"

namespace processor::fast {
namespace {

// Ends in itag= so each test can append a format number, and further query parameters such as clen
// after it.
const std::string MEDIA = "https://rr3---sn-x.googlevideo.com/videoplayback?expire=9&itag=";

json::Value fmt(const char* vcodec, const char* acodec, const char* ext, std::string link,
                const char* protocol = "https") {
  return {
      {"vcodec", vcodec}, {"acodec", acodec}, {"ext", ext}, {"url", link}, {"protocol", protocol}};
}

// selected_audio returns a pointer to the chosen format or null, so the choice is checked through
// its url field.
TEST(SelectedAudio, FirstAudioOnlyCandidateDecides) {
  json::Value info = {{"requested_formats",
                       {fmt("avc1.64001F", "none", "mp4", MEDIA + "136"),
                        fmt("none", "mp4a.40.2", "m4a", MEDIA + "140")}}};
  const json::Value* chosen = selected_audio(info);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ((*chosen)["url"], MEDIA + "140");

  // Only the first audio-only entry is considered. When it lives on another host the answer is
  // null, even though the next entry is on the media host.
  info["requested_formats"] = {fmt("none", "mp4a.40.2", "m4a", "https://cdn.example.com/a"),
                               fmt("none", "mp4a.40.2", "m4a", MEDIA + "140")};
  EXPECT_EQ(selected_audio(info), nullptr);

  // Opus in webm counts as audio just as AAC in m4a does.
  info["requested_formats"] = {fmt("none", "opus", "webm", MEDIA + "251")};
  EXPECT_NE(selected_audio(info), nullptr);
  // A DASH-segment protocol rules the entry out.
  info["requested_formats"] = {fmt("none", "mp4a.", "m4a", MEDIA + "140", "http_dash_segments")};
  EXPECT_EQ(selected_audio(info), nullptr);
  EXPECT_EQ(selected_audio(json::Value{{"requested_formats", json::Value::array()}}), nullptr);
}

// AV1 passes only when the second argument is true. VP9 never passes, and a bare avc1 without its
// profile suffix is refused even with the flag.
TEST(VideoPassthrough, CodecRules) {
  EXPECT_TRUE(video_passthrough("avc1.64001F", false));
  EXPECT_TRUE(video_passthrough("hvc1.1", false));
  EXPECT_TRUE(video_passthrough("hev1.1", false));
  EXPECT_FALSE(video_passthrough("av01.0.08M.08", false));
  EXPECT_TRUE(video_passthrough("av01.0.08M.08", true));
  EXPECT_FALSE(video_passthrough("vp9", true));
  EXPECT_FALSE(video_passthrough("avc1", true));
}

// A numeric filesize wins over clen. A null filesize falls back to clen in the link, which is
// percent-decoded first, so %2B12 reads as +12 and gives 12.
TEST(StreamLength, FilesizeThenClen) {
  EXPECT_EQ(stream_length({{"filesize", nullptr}, {"url", MEDIA + "1&clen=1234567"}}), 1234567u);
  EXPECT_EQ(stream_length({{"filesize", 40000}, {"url", MEDIA + "1&clen=5"}}), 40000u);
  EXPECT_EQ(stream_length({{"url", MEDIA + "1&clen=%2B12"}}), 12u);
  // Trailing non-digits in clen, a missing clen, and a negative filesize with no clen all give no
  // length.
  EXPECT_FALSE(stream_length({{"url", MEDIA + "1&clen=12a"}}));
  EXPECT_FALSE(stream_length({{"url", MEDIA + "1"}}));
  EXPECT_FALSE(stream_length({{"filesize", -1}, {"url", MEDIA + "1"}}));
}

// The host must be a proper subdomain of googlevideo.com over https, compared without regard to
// case. User info before @ is not part of the host, so the last two rows turn on which side of @
// the domain sits.
TEST(MediaHost, SubDomainOfTheMediaServersOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://rr1---sn-a.googlevideo.com/x", true},
      {"https://RR1.GOOGLEVIDEO.COM/x", true},
      {"http://rr1.googlevideo.com/x", false},
      {"https://googlevideo.com/x", false},
      {"https://rr1.googlevideo.com.evil.com/x", false},
      {"https://evilgooglevideo.com/x", false},
      {"https://user@rr1.googlevideo.com/x", true},
      {"https://rr1.googlevideo.com@evil.com/x", false},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = url::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(on_media_host(*parsed), expected) << text;
  }
}

// A single format holding both video and audio is refused. The message lists each requested
// format's id, codecs, container and protocol.
TEST(FastDownload, UnsupportedFormatsNameTheirMembers) {
  youtube::MediaResolution combined;
  combined.info = {{"requested_formats",
                    {{{"format_id", "18"},
                      {"vcodec", "avc1.42001E"},
                      {"acodec", "mp4a.40.2"},
                      {"ext", "mp4"},
                      {"protocol", "https"},
                      {"url", MEDIA + "18"}}}}};
  const models::ClipRange cut{.id = "c1", .start_ms = 0, .end_ms = 1000};
  // The refusal comes before the output directory is used, so a path that does not exist still
  // yields the format error.
  auto result = download(combined, cut, "/nonexistent/never-created", nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Unsupported indexed fast-path format: format_id=18 vcodec=avc1.42001E "
            "acodec=mp4a.40.2 ext=mp4 protocol=https");

  youtube::MediaResolution none;
  none.info = {{"id", "x"}};
  EXPECT_EQ(download(none, cut, "/nonexistent", nullptr).error().display(),
            "Unsupported indexed fast-path format: no separate tracks");

  // A non-string format_id and missing fields read as unknown. Characters such as spaces and angle
  // brackets are removed from values, and formats are joined by a semicolon.
  youtube::MediaResolution odd;
  odd.info = {{"requested_formats",
               {{{"format_id", 5}, {"vcodec", "vp9 <script>"}}, json::Value::object()}}};
  EXPECT_EQ(
      download(odd, cut, "/nonexistent", nullptr).error().display(),
      "Unsupported indexed fast-path format: format_id=unknown vcodec=vp9script acodec=unknown "
      "ext=unknown protocol=unknown; format_id=unknown vcodec=unknown acodec=unknown ext=unknown "
      "protocol=unknown");
  // The audio fast path's refusal carries no per-format details.
  EXPECT_EQ(download_audio(none, cut, "/nonexistent", nullptr).error().display(),
            "Unsupported audio fast-path format");
}

}  // namespace
}  // namespace processor::fast
