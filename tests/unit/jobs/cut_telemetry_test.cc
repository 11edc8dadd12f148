/*
 * Checks the pure builders behind a cut's telemetry: the event time text, single events, the
 * shortening of diagnostic messages, fixed four-decimal numbers, the source URL, the media
 * description and the full terminal payload. Each test calls a builder directly with hand-built
 * capture batches and compares with exact strings or JSON values. json::write_canonical writes
 * keys in sorted order, so whole payloads compare as text.
 */
#include "jobs/cut_telemetry.h"

#include <gtest/gtest.h>

#include <string>

namespace jobs {
namespace {

using std::chrono::sys_days;

// Builds a UTC instant from calendar fields down to milliseconds, so the expected texts do not
// depend on the machine's time zone.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s,
                                          int ms) {
  return sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(h) +
         std::chrono::minutes(min) + std::chrono::seconds(s) + std::chrono::milliseconds(ms);
}

TEST(EventTime, WritesTwelveHourClockAndOrdinalDay) {
  struct Case {
    std::chrono::system_clock::time_point at;
    const char* text;
  };
  // The cases pin the twelve-hour edges (hour 0 reads 12 AM, 12 reads 12 PM, 13 reads 1 PM) and an
  // hour without a leading zero beside padded minutes, seconds and three-digit milliseconds. They
  // also pin the ordinals: 11, 12 and 13 take th, while 1, 21 and 31 take st, 2 and 22 nd, 3 and
  // 23 rd.
  const Case cases[] = {
      {utc(2025, 3, 21, 15, 7, 9, 42), "3.07.09.042 PM, 21st March, 2025"},
      {utc(2026, 1, 12, 0, 5, 0, 0), "12.05.00.000 AM, 12th January, 2026"},
      {utc(2026, 6, 1, 12, 0, 0, 0), "12.00.00.000 PM, 1st June, 2026"},
      {utc(2026, 6, 2, 11, 59, 59, 999), "11.59.59.999 AM, 2nd June, 2026"},
      {utc(2026, 6, 3, 1, 0, 0, 0), "1.00.00.000 AM, 3rd June, 2026"},
      {utc(2026, 6, 4, 13, 0, 0, 0), "1.00.00.000 PM, 4th June, 2026"},
      {utc(2026, 6, 11, 0, 0, 0, 0), "12.00.00.000 AM, 11th June, 2026"},
      {utc(2026, 6, 12, 0, 0, 0, 0), "12.00.00.000 AM, 12th June, 2026"},
      {utc(2026, 6, 13, 0, 0, 0, 0), "12.00.00.000 AM, 13th June, 2026"},
      {utc(2026, 6, 22, 0, 0, 0, 0), "12.00.00.000 AM, 22nd June, 2026"},
      {utc(2026, 6, 23, 0, 0, 0, 0), "12.00.00.000 AM, 23rd June, 2026"},
      {utc(2026, 12, 31, 23, 0, 0, 0), "11.00.00.000 PM, 31st December, 2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_time_text(c.at), c.text);
}

TEST(TelemetryEvent, LeavesOutAnAbsentOrEmptyReason) {
  const auto at = utc(2025, 3, 21, 15, 7, 9, 42);
  // A missing and an empty reason give the same object, with no reason key at all.
  EXPECT_EQ(json::write_canonical(telemetry_event("Cut started", std::nullopt, at)),
            R"({"at_utc":"3.07.09.042 PM, 21st March, 2025","event":"Cut started"})");
  EXPECT_EQ(json::write_canonical(telemetry_event("Cut started", "", at)),
            R"({"at_utc":"3.07.09.042 PM, 21st March, 2025","event":"Cut started"})");
  EXPECT_EQ(
      json::write_canonical(telemetry_event("Download started", "Fetching", at)),
      R"({"at_utc":"3.07.09.042 PM, 21st March, 2025","event":"Download started","reason":"Fetching"})");
}

TEST(SafeDiagnostic, KeepsTheLastMeaningfulLineWithoutAddresses) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Blank input gives Unknown error, and only the last non-blank line is kept, without its
  // carriage return. A lowercase http or https link that starts a word is replaced up to the next
  // space, query included, while an uppercase scheme or a link behind a bracket stays. Whitespace
  // runs fold to one space, the ends are trimmed, and 300 characters are cut to 240.
  const Case cases[] = {
      {"", "Unknown error"},
      {" \n\t\n", "Unknown error"},
      {"first\nERROR: last one\n\n\n", "ERROR: last one"},
      {"a\r\nb\r\n", "b"},
      {"got from https://example.com/x?y=1 now", "got from [url] now"},
      {"fetch http://a.b failed", "fetch [url] failed"},
      {"fetch HTTPS://a.b failed", "fetch HTTPS://a.b failed"},
      {"fetch (https://a.b) failed", "fetch (https://a.b) failed"},
      {"many\t\tspaces   here ", "many spaces here"},
      {std::string(300, 'x'), std::string(240, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_diagnostic(c.in), c.out) << c.in;
}

TEST(NumberTexts, FourDecimalsAndClipDuration) {
  EXPECT_EQ(four_decimals(0), "0.0000");
  // 1234 / 1000.0 is 1.234, padded to four places; 12.34567 rounds up to 12.3457.
  EXPECT_EQ(four_decimals(1234 / 1000.0), "1.2340");
  EXPECT_EQ(four_decimals(12.34567), "12.3457");
  // clip_duration_text takes milliseconds: 12345 ms is 12.3450 s and 5 ms is 0.0050 s.
  EXPECT_EQ(clip_duration_text(12'345), "12.3450");
  EXPECT_EQ(clip_duration_text(5), "0.0050");
  EXPECT_EQ(clip_duration_text(2'500), "2.5000");
  EXPECT_EQ(clip_duration_text(0), "0.0000");
}

models::CaptureBatch youtube_batch(std::string url, std::optional<std::string> title) {
  models::CaptureBatch batch;
  batch.request_id = "cut-1";
  batch.capture_origin = "extension";
  batch.source = models::Source::YouTube{std::move(url), std::move(title)};
  // One video range of 1500 ms and one audio range of 1000 ms, so the kinds are mixed and the
  // total is 2500 ms.
  batch.ranges = {models::ClipRange{"a", 0, 1500, models::MediaKind::Video},
                  models::ClipRange{"b", 2000, 3000, models::MediaKind::Audio}};
  return batch;
}

TEST(CutSourceUrl, IsTheWatchPageOfAVideoId) {
  // A short link with a start time becomes the plain watch page of its ID, without the time; a
  // page with no video ID and a local file both give an empty URL.
  EXPECT_EQ(cut_source_url(youtube_batch("https://youtu.be/dQw4w9WgXcQ?t=3", std::nullopt)),
            "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(cut_source_url(youtube_batch("https://www.youtube.com/feed/library", std::nullopt)),
            "");
  models::CaptureBatch local;
  local.source = models::Source::Local{"/v.mp4", "V"};
  EXPECT_EQ(cut_source_url(local), "");
}

TEST(MediaTelemetry, DescribesTheCuts) {
  models::CaptureBatch batch =
      youtube_batch("https://www.youtube.com/feed/library", std::string(600, 't'));
  const json::Value media = media_telemetry(batch, nullptr, nullptr);
  // 1500 ms plus 1000 ms gives 2.5000 seconds.
  EXPECT_EQ(media["clip_duration_seconds"], "2.5000");
  EXPECT_EQ(media["media_kind"], "mixed");
  // Ranges are written as plain numbers of seconds, not as fixed texts: 1500 ms becomes 1.5.
  EXPECT_EQ(json::write_canonical(media["ranges"]),
            R"([{"end_seconds":1.5,"start_seconds":0.0},{"end_seconds":3.0,"start_seconds":2.0}])");
  // The 600-character title is cut to 500; with no cache given the channel is empty, and with no
  // artifacts the height is null.
  EXPECT_EQ(media["video_title"].get<std::string>().size(), 500u);
  EXPECT_EQ(media["channel_name"], "");
  EXPECT_TRUE(media["resolution_height"].is_null());
  EXPECT_EQ(media["app_version"], MIVRA_VERSION);

  // Both ranges are now audio, so the kind is audio; of the produced videos, 720 and 360 high, 720
  // is reported, and the audio file without a height is passed over.
  batch.ranges[0].media_kind = models::MediaKind::Audio;
  std::vector<models::Artifact> produced = {
      {models::ArtifactKind::Audio, "/a.mp3", "a", std::nullopt, std::nullopt},
      {models::ArtifactKind::Video, "/b.mp4", "b", 1280, 720},
      {models::ArtifactKind::Video, "/c.mp4", "c", 640, 360}};
  const json::Value done = media_telemetry(batch, &produced, nullptr);
  EXPECT_EQ(done["media_kind"], "audio");
  EXPECT_EQ(done["resolution_height"], 720);
  batch.ranges.clear();
  // No ranges at all give the kind unknown.
  EXPECT_EQ(media_telemetry(batch, nullptr, nullptr)["media_kind"], "unknown");
}

// Replaces every event's time with T so the whole payload can be compared as fixed text.
std::string without_times(json::Value record) {
  for (json::Value& event : record["events"]) event["at_utc"] = "T";
  return json::write_canonical(record);
}

TEST(TerminalPayload, HoldsTheFixedValues) {
  models::CaptureBatch batch;
  batch.request_id = "req-9";
  batch.source = models::Source::Local{"/videos/a.mp4", "A \"quoted\" title"};
  batch.ranges = {models::ClipRange{"r1", 12000, 15250, models::MediaKind::Video}};
  // With no capture origin set, a local source reports desktop and an empty source URL, and 15250
  // - 12000 ms gives 3.2500 s. A cancelled cut leaves failure code and reason empty and carries
  // its text only as the single event; the title's quotes come out escaped.
  EXPECT_EQ(without_times(terminal_payload(batch, "cancelled", "Queue admission failed", nullptr)),
            R"({"app_version":")" MIVRA_VERSION R"(","capture_origin":"desktop","channel_name":"",)"
            R"("clip_duration_seconds":"3.2500","cut_id":"req-9","download_seconds":"0.0000",)"
            R"("events":[{"at_utc":"T","event":"Queue admission failed"}],"failure_code":"",)"
            R"("failure_reason":"","file_size_mb":"0.0000","media_kind":"video",)"
            R"("media_resolve_seconds":"0.0000","media_source":"unknown","method":"",)"
            R"("processing_seconds":"0.0000","range_count":1,)"
            R"("ranges":[{"end_seconds":15.25,"start_seconds":12.0}],"resolution_height":null,)"
            R"("retry_count":0,"source_url":"","speed_mbps":"0.0000","status":"cancelled",)"
            R"("video_title":"A \"quoted\" title"})");
  const json::Value failed = terminal_payload(batch, "failed", std::string(600, 'e'), nullptr);
  // A failed status gives the code processing_failed and takes the reason text, cut from 600 to
  // 500 characters.
  EXPECT_EQ(failed["failure_code"], "processing_failed");
  EXPECT_EQ(failed["failure_reason"].get<std::string>(), std::string(500, 'e'));
  // The 23 keys are the same ones the cancelled payload above lists.
  EXPECT_EQ(failed.size(), 23u);
}

}  // namespace
}  // namespace jobs
