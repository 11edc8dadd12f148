/*
 * Checks the helpers that turn a finished attempt into telemetry: job_method and media_source over
 * per-range MethodReports, failure_code and the two error-text trims, and summarise, which builds
 * a summary line and a 23-field record from AttemptFacts. Fixture supplies a one-range local batch
 * for job 3 whose attempt lasts 10 seconds from start to now. Each Summary test changes only the
 * facts it needs before summarising.
 */
#include "jobs/outcome.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace jobs {
namespace {

using std::chrono::milliseconds;

// Builds a MethodReport from its fields in order: label, bytes, download milliseconds, retries,
// resolve milliseconds and the cached flag.
MethodReport report(std::string label, std::uint64_t bytes, std::uint64_t download_ms,
                    std::uint32_t retries, std::uint64_t resolve_ms, bool cached) {
  return MethodReport{std::move(label), bytes, download_ms, retries, resolve_ms, cached};
}

// The winning label depends on a fixed priority, not on report order. RANGE-SIDX-EXACT beats
// RANGE-INDEXED-AUDIO, and RANGE-SIDX-ZEROCOPY beats RANGE-SIDX-AUDIO. An unknown label or no
// reports gives an empty method.
TEST(JobMethod, TakesTheFirstLabelByPriority) {
  EXPECT_EQ(job_method({}), "");
  EXPECT_EQ(job_method({{"a", report("RANGE-INDEXED-AUDIO", 0, 0, 0, 0, false)},
                        {"b", report("RANGE-SIDX-EXACT", 0, 0, 0, 0, false)}}),
            "RANGE-SIDX-EXACT");
  EXPECT_EQ(job_method({{"a", report("SOMETHING-ELSE", 0, 0, 0, 0, false)}}), "");
  EXPECT_EQ(job_method({{"a", report("RANGE-SIDX-AUDIO", 0, 0, 0, 0, false)},
                        {"b", report("RANGE-SIDX-ZEROCOPY", 0, 0, 0, 0, false)}}),
            "RANGE-SIDX-ZEROCOPY");
}

// All cached gives "cache", none cached gives "fresh", both kinds give "mixed", and no reports
// give "unknown".
TEST(MediaSource, ByHowManyCutsUsedCachedLinks) {
  EXPECT_EQ(media_source({}), "unknown");
  EXPECT_EQ(media_source({{"a", report("x", 0, 0, 0, 0, true)}}), "cache");
  EXPECT_EQ(
      media_source({{"a", report("x", 0, 0, 0, 0, true)}, {"b", report("x", 0, 0, 0, 0, false)}}),
      "mixed");
  EXPECT_EQ(media_source({{"a", report("x", 0, 0, 0, 0, false)}}), "fresh");
}

// When text matches several rules, the earliest rule wins. Matching ignores case, as "TIMED OUT"
// shows. Empty or unmatched text falls to processing_failed.
TEST(FailureCode, FirstMatchingRuleWins) {
  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {"YouTube rate limited the download (HTTP error 429)", "http_429"},
      {"Sign in to confirm you're not a bot", "youtube_bot_check"},
      {"bot-check page", "youtube_bot_check"},
      {"YouTube media rejected (HTTP 403)", "http_403"},
      {"the connection TIMED OUT", "network"},
      {"Unsupported codec", "unsupported"},
      {"Processor did not report an output file", "processing_failed"},
      {"", "processing_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_code(c.text), c.code) << c.text;
}

// Only the last line is kept, cut to 250 characters, and a final line break does not count as a
// line. Only a truly empty text gets the default messages, while "one\n\n" and "\n" give an empty
// line.
TEST(ErrorTexts, LastLineCutTo250Characters) {
  struct Case {
    std::string text;
    std::string stored;
    std::string logged;
  };
  const Case cases[] = {
      {"", "Download failed. Try again when connected.", "Download failed"},
      {"one\ntwo", "two", "two"},
      {"one\r\ntwo\r\n", "two", "two"},
      {"one\n\n", "", ""},
      {"\n", "", ""},
      {"x\n" + std::string(300, 'y'), std::string(250, 'y'), std::string(250, 'y')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored_error_text(c.text), c.stored) << c.text;
    EXPECT_EQ(logged_error_text(c.text), c.logged) << c.text;
  }
}

// facts.batch points into this same object, so a Fixture must stay alive, and in place, while its
// facts are used.
struct Fixture {
  models::CaptureBatch batch;
  AttemptFacts facts;
  Fixture() {
    batch.request_id = "req-1";
    batch.source = models::Source::Local{"/v.mp4", "V"};
    batch.ranges = {models::ClipRange{"a", 0, 1000, models::MediaKind::Video}};
    facts.job_id = 3;
    facts.batch = &batch;
    // now is 10 s after start, the attempt length that the phase cases divide up.
    facts.start = SteadyTime{} + std::chrono::hours(1);
    facts.now = facts.start + milliseconds(10'000);
  }
};

// Download time runs from download_start to processing_start, or to now when processing never
// began. Processing time counts only if download began. For example, 2000 and 7500 ms give 5.5 s
// and 2.5 s, and 2000 alone gives 8 s.
TEST(Summary, MeasuresThePhasesFromTheInstants) {
  struct Case {
    std::optional<int> download_at, processing_at;
    const char *download, *processing;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "0.0000", "0.0000"},  // never reached downloading
      {2000, std::nullopt, "8.0000", "0.0000"},          // download runs to the end
      {2000, 7500, "5.5000", "2.5000"},
      {std::nullopt, 7500, "0.0000", "0.0000"},  // resolution is the whole attempt
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.download_at) f.facts.download_start = f.facts.start + milliseconds(*c.download_at);
    if (c.processing_at) f.facts.processing_start = f.facts.start + milliseconds(*c.processing_at);
    f.facts.error_text = "boom";
    const Outcome outcome = summarise(f.facts);
    EXPECT_EQ(outcome.record["download_seconds"], c.download);
    EXPECT_EQ(outcome.record["processing_seconds"], c.processing);
  }
}

// The 1,500,000-byte clip shows as 1.4 MB in the line, which is binary megabytes, but as 1.5000 in
// file_size_mb, which is decimal. The height 720 comes from the artifact, and the closing "Cut
// completed" event carries no reason.
TEST(Summary, CompletedLocalCutWithoutReports) {
  test_support::TempDir dir;
  test_support::write_file(dir / "clip.mp4", std::string(1'500'000, 'x'));
  Fixture f;
  std::vector<models::Artifact> produced = {
      {models::ArtifactKind::Video, (dir / "clip.mp4").string(), "a", 1280, 720}};
  f.facts.artifacts = &produced;
  f.facts.timeline.push_back(json::Value{{"at_utc", "T"}, {"event", "Cut started"}});
  const Outcome outcome = summarise(f.facts);
  EXPECT_EQ(outcome.summary_line,
            "Job 3: completed; media ready in 00:00:00 (cached: false), transferred 0 B in "
            "00:00:00, output 1.4 MB");
  const json::Value& r = outcome.record;
  EXPECT_EQ(r.size(), 23u);
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["method"], "");
  EXPECT_EQ(r["media_source"], "unknown");
  EXPECT_EQ(r["media_resolve_seconds"], "0.0000");
  EXPECT_EQ(r["speed_mbps"], "0.0000");
  EXPECT_EQ(r["file_size_mb"], "1.5000");
  EXPECT_EQ(r["failure_code"], "");
  EXPECT_EQ(r["failure_reason"], "");
  EXPECT_EQ(r["resolution_height"], 720);
  EXPECT_EQ(r["retry_count"], 0);
  ASSERT_EQ(r["events"].size(), 2u);
  EXPECT_EQ(r["events"][1]["event"], "Cut completed");
  EXPECT_FALSE(r["events"][1].contains("reason"));
}

// Traced: the bytes 3,000,000 + 1,000,000 show as 3.8 MB over 1500 + 500 ms, giving speed 2.0000.
// retry_count is attempt_count 2 plus report retries 1. 1234 ms of resolve time gives 1.2340. The
// reason is the last line with its URL masked, and "Cut failed" follows the 60 timeline events.
TEST(Summary, FailedAttemptWithReportsAndRetries) {
  Fixture f;
  f.facts.attempt_count = 2;
  f.facts.reports = {{"a", report("RANGE-INDEXED-AUDIO", 3'000'000, 1500, 1, 1234, true)},
                     {"b", report("RANGE-SIDX-EXACT", 1'000'000, 500, 0, 0, false)}};
  f.facts.error_text = "ffmpeg said\nHTTP Error 403 at https://host/x";
  for (int i = 0; i < 60; ++i)
    f.facts.timeline.push_back(json::Value{{"at_utc", "T"}, {"event", "e"}});
  const Outcome outcome = summarise(f.facts);
  EXPECT_EQ(outcome.summary_line,
            "Job 3: failed; media ready in 00:00:01 (cached: false), transferred 3.8 MB in "
            "00:00:02, output 0 B");
  const json::Value& r = outcome.record;
  EXPECT_EQ(r["method"], "RANGE-SIDX-EXACT");
  EXPECT_EQ(r["media_source"], "mixed");
  EXPECT_EQ(r["retry_count"], 3);
  EXPECT_EQ(r["media_resolve_seconds"], "1.2340");
  EXPECT_EQ(r["speed_mbps"], "2.0000");
  EXPECT_EQ(r["failure_code"], "http_403");
  EXPECT_EQ(r["failure_reason"], "HTTP Error 403 at [url]");
  EXPECT_EQ(r["file_size_mb"], "0.0000");
  EXPECT_TRUE(r["resolution_height"].is_null());
  ASSERT_EQ(r["events"].size(), 61u);
  EXPECT_EQ(r["events"][60]["event"], "Cut failed");
  EXPECT_EQ(r["events"][60]["reason"], "http 403: HTTP Error 403 at [url]");
}

// attempt_count plus 5 report retries would overflow 32 bits, so the count stops at the largest
// value instead of wrapping.
TEST(Summary, RetryCountStopsAtTheLargest32BitValue) {
  Fixture f;
  f.facts.attempt_count = 0xFFFFFFFFu;
  f.facts.reports = {{"a", report("x", 0, 0, 5, 0, false)}};
  f.facts.error_text = "x";
  EXPECT_EQ(summarise(f.facts).record["retry_count"], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace jobs
