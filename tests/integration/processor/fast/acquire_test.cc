/*
 * Integration tests for youtube::acquire and MediaLinks. A fixture starts a local media server
 * with its own CA, serving fixture files under /videoplayback paths, points the code at it through
 * two environment variables, and installs a fake yt-dlp that prints a JSON document describing
 * those streams. Most tests publish a document and cut a 2.5 s range, then check the returned
 * clip, the progress and method reports collected under a mutex, the server's byte and hit counts,
 * the log file, and which "-range-" pieces remain in the staging folder. Parameterised suites
 * cover each success path and each failure sentence, and the rest cover the link cache, retries
 * after faults, a full disk, concurrent resolution and cancellation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fake_yt_dlp.h"
#include "logged_tools.h"
#include "media_files.h"
#include "media_server.h"
#include "processor/cancellation/cancellation.h"
#include "processor/fast/sidx.h"
#include "processor/pipeline.h"
#include "processor/youtube/acquire.h"
#include "processor/youtube/resolver.h"
#include "store/database.h"
#include "store/logger.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/probe.h"

namespace processor::youtube {
namespace {

namespace fs = std::filesystem;
using fast_fixture::Fault;

// The id appears in LINK, in the youtu.be form used by the concurrency test, and in the log lines
// the tests search for.
constexpr const char* VIDEO_ID = "fIxTuRe_123";
const std::string LINK = std::string("https://www.youtube.com/watch?v=") + VIDEO_ID;
// Served paths that the tests replace with other media or fault by path; format 18 and 247 are
// added only in the constructor.
const std::string VIDEO_PATH = "/videoplayback/136";
const std::string AUDIO_PATH = "/videoplayback/140";
const std::string WEBM_PATH = "/videoplayback/248";
const std::string OPUS_PATH = "/videoplayback/251";

// One store per test process.
const database::Database& store() {
  // Function-local statics are built on first call, folder before db, so they are destroyed in the
  // reverse order and the database closes before its folder goes away.
  static const test_support::TempDir folder;
  static const database::Database db = [] {
    auto opened = database::Database::open(folder.path() / "mivra.db");
    // A store that fails to open throws and fails every test that uses the fixture.
    if (!opened) throw std::runtime_error(opened.error());
    return *opened;
  }();
  return db;
}

// One entry per call of the method callback: the attempt's label, bytes transferred, retry count
// and whether the links came from the cache. The callback's other two numbers are not kept.
struct MethodReport {
  std::string label;
  std::uint64_t bytes = 0;
  std::uint32_t retries = 0;
  bool cached = false;
};

// Members are built in declaration order, so dir_ exists before server_ uses its path, and server_
// exists before resolve_ and ca_ read its resolve list and CA file.
class AcquireTest : public testing::Test {
 protected:
  AcquireTest()
      : server_(dir_.path() / "ca"),
        resolve_("MIVRA_MEDIA_RESOLVE", server_.resolve_list().c_str()),
        ca_("MIVRA_TEST_CA", server_.ca_file().c_str()),
        yt_dlp_(dir_.path() / "bin") {
    store();
    // Each test starts from the same served files. Tests that need other content call server_.add
    // again on the same path before publishing the document.
    const auto& media = fast_fixture::media_set();
    server_.add(VIDEO_PATH, media.video_mp4);
    server_.add(AUDIO_PATH, media.audio_m4a);
    server_.add(WEBM_PATH, media.video_webm);
    server_.add(OPUS_PATH, media.audio_webm);
    server_.add("/videoplayback/247", media.video_webm);
    server_.add("/videoplayback/18", media.video_mp4);
    // Links expire six hours from now, in seconds since the epoch. This is well past the
    // two-minute floor that LinksValidForMoreThanTwoMinutesAreCached shows is needed for the links
    // to be cached.
    streams_.expire = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() +
                      6 * 3600;
    // The store is shared by every test in the process, so cached entries for the 720 and the
    // unlimited key are removed first. Otherwise a prior test's entry would make yt-dlp not run
    // and flip the cached flags the tests check.
    if (auto key = cache_key(LINK, 720)) (void)store().remove_media(*key);
    if (auto key = cache_key(LINK, std::nullopt)) (void)store().remove_media(*key);
  }

  // The document is built from the current server_ and streams_, so any change to streams_ (such
  // as include_vp9_1080) must come before this call.
  void publish_document() {
    yt_dlp_.set_document(fast_fixture::realistic_document(server_, streams_, VIDEO_ID));
  }

  // The clip runs from start_ms for 2.5 s under id "r1": with the default, 30 500 to 33 000 ms.
  // Progress and method callbacks take the mutex because they may be called from other threads. On
  // success the clip's probe is kept in probe_ for later checks.
  ProcessResult<fs::path> acquire(models::MediaKind kind, std::optional<std::uint16_t> limit,
                                  Cancellation job = Cancellation(),
                                  std::uint64_t start_ms = 30'500) {
    models::CaptureBatch batch;
    batch.source = models::Source::YouTube{.url = LINK};
    const models::ClipRange range{
        .id = "r1", .start_ms = start_ms, .end_ms = start_ms + 2'500, .media_kind = kind};
    auto progress = [this](models::JobStage stage, std::optional<std::uint8_t> percent,
                           std::optional<std::uint64_t> total,
                           std::optional<std::uint16_t> height) {
      std::lock_guard lock(mutex_);
      stages_.push_back(stage);
      // Only Downloading updates are kept with their numbers, and every stage is recorded, so a
      // test can check both the progress values and whether a stage such as Waiting was reached.
      if (stage == models::JobStage::Downloading) downloads_.push_back({percent, total, height});
    };
    auto method = [this](const std::string& id, const std::string& label, std::uint64_t bytes,
                         std::uint64_t, std::uint32_t retries, std::uint64_t, bool cached) {
      EXPECT_EQ(id, "r1");
      std::lock_guard lock(mutex_);
      methods_.push_back({label, bytes, retries, cached});
    };
    // The acquire call runs inside job.enter, so a cancelled job stops it and the error reports
    // the cancellation.
    auto clip = job.enter(
        [&] { return youtube::acquire(links_, batch, range, work_, limit, progress, method); });
    if (!clip) return process_fail(clip.error());
    probe_ = clip->probe;
    return clip->path;
  }

  // Lists the staging files whose names contain "-range-". On success only the finished clip
  // should match, and after a failure nothing should. A missing staging folder counts as empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (!fs::exists(work_)) return names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      if (name.find("-range-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Reads stages_ after acquire has returned, when no callback is running any more.
  bool stage_seen(models::JobStage stage) const {
    return std::find(stages_.begin(), stages_.end(), stage) != stages_.end();
  }

  test_support::ScopedHome home_;
  test_support::TempDir dir_;
  fast_fixture::MediaServer server_;
  // The two variables hold the server's resolve list and CA file.
  test_support::ScopedEnv resolve_, ca_;
  fast_fixture::FakeYtDlp yt_dlp_;
  fast_fixture::Streams streams_;
  MediaLinks links_{store()};
  // FullDiskStopsAfterOneAttemptAsALackOfSpace moves this onto a small disk before acquiring.
  fs::path work_ = dir_.path() / "staging";
  std::mutex mutex_;
  std::vector<models::JobStage> stages_;
  struct Download {
    std::optional<std::uint8_t> percent;
    std::optional<std::uint64_t> total;
    std::optional<std::uint16_t> height;
  };
  std::vector<Download> downloads_;
  std::vector<MethodReport> methods_;
  std::optional<ClipProbe> probe_;  // the probe the last clip came with
};

// One success path: the cut kind, the height limit passed to acquire, and which fixture files the
// MP4 and WebM video paths serve, chosen through pointers to MediaSet members. It also holds the
// label prefix the method report must start with and the clip's extension.
struct PathCase {
  const char* name;
  models::MediaKind kind;
  std::optional<std::uint16_t> limit;
  bool webm_pair;  // a VP9 1080 format makes the resolver keep yt-dlp's WebM pair
  std::string fast_fixture::MediaSet::*video;  // what the video link serves
  std::string fast_fixture::MediaSet::*webm;   // what the WebM video link serves
  const char* label_prefix;
  const char* extension;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class AcquirePaths : public AcquireTest, public testing::WithParamInterface<PathCase> {};

// Each case swaps the served video and WebM files, then checks the clip name and duration, that it
// was fetched with a single clean attempt, and that only a fraction of the source bytes crossed
// the wire.
TEST_P(AcquirePaths, CutsFromOnlyTheNeededBytes) {
  const auto& media = fast_fixture::media_set();
  const PathCase& c = GetParam();
  server_.add(VIDEO_PATH, media.*c.video);
  server_.add(WEBM_PATH, media.*c.webm);
  streams_.include_vp9_1080 = c.webm_pair;
  publish_document();

  auto path = acquire(c.kind, c.limit);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path->filename().string(), std::string("r1-range-exact.") + c.extension);
  auto seconds = tool_runtime::probe::duration(*path);
  ASSERT_TRUE(seconds) << seconds.error();
  // A 2.5 s range may come back between 2.3 and 2.8 s, since the cut follows what the streams
  // allow.
  EXPECT_GE(*seconds, 2.5 - 0.2);
  EXPECT_LE(*seconds, 2.5 + 0.3);
  // The clip comes with the probe that checked it, which the pipeline reuses.
  EXPECT_EQ(probe_, (ClipProbe{seconds, tool_runtime::probe::dimensions(*path)}));

  ASSERT_EQ(methods_.size(), 1u);
  EXPECT_TRUE(methods_[0].label.starts_with(c.label_prefix)) << methods_[0].label;
  EXPECT_EQ(methods_[0].retries, 0u);
  EXPECT_FALSE(methods_[0].cached);
  // The reported bytes must match exactly what the server sent, so nothing is fetched outside the
  // method's count.
  EXPECT_EQ(methods_[0].bytes, server_.bytes_sent());
  // Downloading less than a third of the combined MP4 and M4A files shows that only the needed
  // ranges were fetched.
  EXPECT_LT(methods_[0].bytes, (media.video_mp4.size() + media.audio_m4a.size()) / 3);
  EXPECT_EQ(leftovers(), std::vector<std::string>{path->filename().string()});
  EXPECT_TRUE(stage_seen(models::JobStage::Preparing));
  // Download progress names the picture height of a video cut only, and ends at 100 %.
  ASSERT_FALSE(downloads_.empty());
  const bool video = c.kind == models::MediaKind::Video;
  // Audio cuts report no height. The VP9 cases have no limit and keep the 1080 WebM pair, and the
  // H.264 cases are capped at 720.
  const std::optional<std::uint16_t> height = !video        ? std::nullopt
                                              : c.webm_pair ? std::optional<std::uint16_t>(1080)
                                                            : 720;
  EXPECT_EQ(downloads_.front().height, height);
  EXPECT_EQ(downloads_.back().percent, 100);
  EXPECT_EQ(downloads_.back().total, methods_[0].bytes);
  // Only the EXACT labels, which convert VP9 sources, are expected to log the encoder line.
  if (std::string_view(c.label_prefix).ends_with("-EXACT")) {
    // The log names the encoder that really runs.
    EXPECT_NE(test_support::read_file(logger::path())
                  .find("Clip r1: exact compatibility conversion using the libx264 software "
                        "encoder (source vp9)"),
              std::string::npos);
  }
}

using MS = fast_fixture::MediaSet;
// There are six cases. The VP9 ones pass no limit and set webm_pair, the two audio cases produce
// mp3, and the rest produce mp4. Test names come from PathCase::name.
INSTANTIATE_TEST_SUITE_P(
    Media, AcquirePaths,
    testing::Values(PathCase{"h264_aac_stream_copy", models::MediaKind::Video, 720, false,
                             &MS::video_mp4, &MS::video_webm, "RANGE-SIDX-ZEROCOPY", "mp4"},
                    PathCase{"h264_bframes", models::MediaKind::Video, 720, false,
                             &MS::video_mp4_bframes, &MS::video_webm, "RANGE-SIDX-ZEROCOPY", "mp4"},
                    PathCase{"vp9_opus_exact", models::MediaKind::Video, std::nullopt, true,
                             &MS::video_mp4, &MS::video_webm, "RANGE-INDEXED-EXACT", "mp4"},
                    PathCase{"vp9_cues_in_front", models::MediaKind::Video, std::nullopt, true,
                             &MS::video_mp4, &MS::video_webm_cues_front, "RANGE-INDEXED-EXACT",
                             "mp4"},
                    PathCase{"aac_audio", models::MediaKind::Audio, 720, false, &MS::video_mp4,
                             &MS::video_webm, "RANGE-SIDX-AUDIO", "mp3"},
                    PathCase{"opus_audio", models::MediaKind::Audio, std::nullopt, true,
                             &MS::video_mp4, &MS::video_webm, "RANGE-INDEXED-AUDIO", "mp3"}),
    [](const auto& info) { return info.param.name; });

// B-frames without an edit list: the stream's first picture is at 0.067 s. A
// cut from the very start, or within the first fragment, lacks nothing.
TEST_F(AcquireTest, BFramesWithALateFirstPictureCutFromTheStreamStart) {
  // The video path now serves B-frame media whose first picture is late. The loop cuts at 0 and at
  // 500 ms, clearing methods_ so each pass expects exactly one report. It deletes each clip before
  // the next pass.
  server_.add(VIDEO_PATH, fast_fixture::media_set().video_mp4_bframes_late);
  publish_document();
  for (std::uint64_t start_ms : {0u, 500u}) {
    methods_.clear();
    auto path = acquire(models::MediaKind::Video, 720, Cancellation(), start_ms);
    ASSERT_TRUE(path) << start_ms << " ms: " << path.error().display();
    ASSERT_EQ(methods_.size(), 1u) << start_ms;
    EXPECT_EQ(methods_[0].label, "RANGE-SIDX-ZEROCOPY") << start_ms;
    auto seconds = tool_runtime::probe::duration(*path);
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_GE(*seconds, 2.5 - 0.2) << start_ms;
    // The upper bound is 2.75 s here, tighter than the 2.8 s of the parameterised suite.
    EXPECT_LE(*seconds, 2.5 + 0.25) << start_ms;
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
}

// A video cut and then an audio cut of the same link at the same limit must share one yt-dlp run.
// The second report is flagged cached.
TEST_F(AcquireTest, SecondCutOfTheSameVideoUsesTheCache) {
  publish_document();
  ASSERT_TRUE(acquire(models::MediaKind::Video, 720));
  ASSERT_TRUE(acquire(models::MediaKind::Audio, 720));
  const auto calls = yt_dlp_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The fake records each command line, so the resolver's flags and the format selector for a 720
  // limit can be checked as substrings.
  EXPECT_NE(calls[0].find("--ignore-config --no-playlist --socket-timeout 15"), std::string::npos);
  EXPECT_NE(
      calls[0].find(
          "--dump-single-json --skip-download --format bv*[height<=720]+ba/b[height<=720] " + LINK),
      std::string::npos);
  ASSERT_EQ(methods_.size(), 2u);
  EXPECT_TRUE(methods_[1].cached);

  const std::string log = test_support::read_file(logger::path());
  // Each fragment must appear somewhere in the log. Both " (new)" and " (cached)" must be present,
  // one from each resolution.
  for (const std::string line :
       {"Video fIxTuRe_123: resolving media links",
        "Video fIxTuRe_123: media links ready in 00:00:", " (new)", " (cached)",
        "Clip r1: fetching only the needed media segments",
        "Clip r1: downloading video segments (0 / ", "Clip r1: downloading audio segments (0 / ",
        "Clip r1: RANGE-SIDX-ZEROCOPY completed; transferred ",
        "Clip r1: RANGE-SIDX-AUDIO completed; transferred ", "(100%)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Through the whole pipeline a stream-copied cut runs four tools: a start-time
// probe per track, the copy and one probe of the clip for its duration and
// picture size, which the clip check reuses instead of probing again.
TEST_F(AcquireTest, AFastCutIsProbedOnceOnItsWayToTheLibrary) {
  // Runs the full pipeline with the fixture's links and logs every ffmpeg and ffprobe call. Each
  // run is sorted into a named step, and any run not recognised is kept as its full command line,
  // which makes the final comparison fail with a readable list.
  publish_document();
  const fast_fixture::LoggedTools tools({"ffmpeg", "ffprobe"});
  models::CaptureBatch batch;
  batch.request_id = "probed-once";
  batch.source = models::Source::YouTube{.url = LINK};
  batch.preset.quality_height = 720;
  batch.ranges = {{.id = "r1", .start_ms = 30'500, .end_ms = 33'000}};
  const auto result = process_batch_with_methods(batch, dir_ / "out", nullptr, nullptr,
                                                 [](auto&&...) {}, {.media_links = &links_});
  ASSERT_TRUE(result) << result.error().display();

  std::vector<std::string> steps;
  for (const std::string& run : tools.runs()) {
    const bool probe = run.starts_with("ffprobe ");
    if (probe && run.find("format=start_time") != std::string::npos) {
      steps.push_back("start time");
    } else if (probe && run.find("stream=width,height:format=duration") != std::string::npos) {
      steps.push_back("clip");
    } else if (!probe && run.find(" -c copy ") != std::string::npos) {
      steps.push_back("copy");
    } else {
      steps.push_back(run);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"start time", "start time", "copy", "clip"}));
  ASSERT_EQ(result->size(), 1u);
  // The width and height stored for the library item must equal a fresh probe of the file, which
  // shows the reused probe was the clip's own.
  const auto size = tool_runtime::probe::dimensions(result->front().path);
  ASSERT_TRUE(size);
  EXPECT_EQ(result->front().width, size->first);
  EXPECT_EQ(result->front().height, size->second);
}

// A 403 on the first video request evicts the cached links. The first attempt reports no bytes,
// and the retry (retries 1) runs yt-dlp again and succeeds without a Waiting stage, so no wait
// comes before re-resolving.
TEST_F(AcquireTest, RefusedLinksAreEvictedAndResolvedAgain) {
  publish_document();
  server_.fail_next(VIDEO_PATH, Fault::status_code(403));
  auto path = acquire(models::MediaKind::Video, 720);
  ASSERT_TRUE(path) << path.error().display();
  ASSERT_EQ(methods_.size(), 2u);
  EXPECT_EQ(methods_[0].label, "FAST-PATH-UNAVAILABLE:Media range HTTP 403");
  EXPECT_EQ(methods_[0].retries, 0u);
  EXPECT_EQ(methods_[0].bytes, 0u);
  EXPECT_EQ(methods_[1].label, "RANGE-SIDX-ZEROCOPY");
  EXPECT_EQ(methods_[1].retries, 1u);
  EXPECT_FALSE(methods_[1].cached);  // the entry was evicted, so yt-dlp ran again
  EXPECT_EQ(yt_dlp_.calls().size(), 2u);
  EXPECT_FALSE(stage_seen(models::JobStage::Waiting));
  const std::string log = test_support::read_file(logger::path());
  EXPECT_NE(log.find("Clip r1: fast download unavailable (attempt 1) \u2014 Media range HTTP 403"),
            std::string::npos);
}

// A short body on the audio path is treated differently from a 403. The job enters Waiting and
// retries with the cached links, so yt-dlp runs only once.
TEST_F(AcquireTest, IncompleteRangeWaitsAndRetriesWithoutEviction) {
  publish_document();
  server_.fail_next(AUDIO_PATH, Fault::short_body());
  auto path = acquire(models::MediaKind::Video, 720);
  ASSERT_TRUE(path) << path.error().display();
  ASSERT_EQ(methods_.size(), 2u);
  EXPECT_EQ(methods_[0].label, "FAST-PATH-UNAVAILABLE:Incomplete media range");
  EXPECT_TRUE(methods_[1].cached);
  EXPECT_EQ(yt_dlp_.calls().size(), 1u);
  EXPECT_TRUE(stage_seen(models::JobStage::Waiting));
}

// One failure set up by the switch in ReportTheSentenceAndLeaveNothing.
enum class Bad {
  MalformedOutput,
  NoUsableFormats,
  ExtractorRefused,
  RangeIgnored,
  WrongLength,
  CutOutside,
  IndexTimesLie
};

// The video stream with every sidx duration halved: the index then places
// each fragment at half its real time.
std::string with_halved_index_times(std::string stream) {
  auto head =
      std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()).first(65536);
  auto index = fast::parse_sidx(head);
  if (!index) throw std::runtime_error("fixture video has no sidx");
  const std::size_t at = index->init_length;
  const bool v1 = stream[at + 8] == 1;
  const std::size_t count = (static_cast<std::uint8_t>(stream[at + (v1 ? 38 : 30)]) << 8) |
                            static_cast<std::uint8_t>(stream[at + (v1 ? 39 : 31)]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t field = at + (v1 ? 40 : 32) + 12 * i + 4;
    std::uint32_t duration = 0;
    for (int b = 0; b < 4; ++b)
      duration = (duration << 8) | static_cast<std::uint8_t>(stream[field + b]);
    duration /= 2;
    for (int b = 3; b >= 0; --b) {
      stream[field + b] = static_cast<char>(duration & 0xFF);
      duration >>= 8;
    }
  }
  return stream;
}

// text is both the expected error display and the suffix of every method label. attempts is how
// many method reports the failure produces.
struct FailureCase {
  const char* name;
  Bad bad;
  std::string text;
  std::size_t attempts;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class AcquireFailures : public AcquireTest, public testing::WithParamInterface<FailureCase> {};

// Each case breaks one step: the extractor output, the formats offered, the extractor itself, the
// server's range handling or body length, the cut position, or the index times. The cut then must
// fail with the case's sentence and leave no staging pieces.
TEST_P(AcquireFailures, ReportTheSentenceAndLeaveNothing) {
  std::uint64_t start_ms = 30'500;
  switch (GetParam().bad) {
    case Bad::MalformedOutput:
      yt_dlp_.set_output("{\"id\": \"x\", \"formats\": [");
      break;
    case Bad::NoUsableFormats: {
      json::Value document = fast_fixture::realistic_document(server_, streams_, VIDEO_ID);
      json::Value combined = document["formats"].back();  // format 18, video and audio in one
      document["formats"] = json::Value::array({combined});
      document["requested_formats"] = json::Value::array({combined});
      yt_dlp_.set_document(document);
      break;
    }
    case Bad::ExtractorRefused:
      yt_dlp_.set_failure("ERROR: [youtube] fIxTuRe_123: HTTP Error 403: Forbidden");
      break;
    case Bad::RangeIgnored:
      publish_document();
      server_.fail_always(VIDEO_PATH, Fault::ignore_range());
      break;
    case Bad::WrongLength:
      publish_document();
      server_.fail_always(AUDIO_PATH, Fault::long_body());
      break;
    case Bad::CutOutside:
      publish_document();
      // The range becomes 120 000 to 122 500 ms, which the test expects to lie outside the
      // source's segments.
      start_ms = 120'000;
      break;
    case Bad::IndexTimesLie:
      server_.add(VIDEO_PATH, with_halved_index_times(fast_fixture::media_set().video_mp4));
      publish_document();
      break;
  }
  auto path = acquire(models::MediaKind::Video, 720, Cancellation(), start_ms);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().display(), GetParam().text);
  ASSERT_EQ(methods_.size(), GetParam().attempts);
  for (const auto& report : methods_)
    EXPECT_EQ(report.label, "FAST-PATH-UNAVAILABLE:" + GetParam().text);
  EXPECT_TRUE(leftovers().empty());
}

// Only the wrong-length body is tried twice: an incomplete range earns one retry, as in
// IncompleteRangeWaitsAndRetriesWithoutEviction, and then fails again. Every other failure stops
// after one attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcquireFailures,
    testing::Values(
        FailureCase{"malformed_extractor_output", Bad::MalformedOutput,
                    "Invalid extractor metadata", 1},
        FailureCase{"no_usable_formats", Bad::NoUsableFormats,
                    "Unsupported indexed fast-path format: format_id=18 vcodec=avc1.42001E "
                    "acodec=mp4a.40.2 "
                    "ext=mp4 protocol=https",
                    1},
        FailureCase{"extractor_refused", Bad::ExtractorRefused, "YouTube media rejected (HTTP 403)",
                    1},
        FailureCase{"server_ignores_range", Bad::RangeIgnored, "Media range HTTP 200", 1},
        FailureCase{"server_sends_wrong_length", Bad::WrongLength, "Incomplete media range", 2},
        FailureCase{"cut_outside_source", Bad::CutOutside, "Cut is outside source segments", 1},
        FailureCase{"index_times_lie", Bad::IndexTimesLie, "Segment timestamp mismatch", 1}),
    [](const auto& info) { return info.param.name; });

// The ranged download's own writes fill the disk: the failure is a lack of
// space, asked for once, and leaves no piece behind.
TEST_F(AcquireTest, FullDiskStopsAfterOneAttemptAsALackOfSpace) {
  // SmallDisk gives a 16 KiB filesystem and an empty error means it is usable. Staging moves onto
  // it before acquiring, so the download's own writes run out of space.
  publish_document();
  test_support::SmallDisk disk(16 * 1024);
  ASSERT_EQ(disk.error(), "");
  work_ = disk / "staging";
  auto path = acquire(models::MediaKind::Video, 720);
  ASSERT_FALSE(path);
  // The error keeps the OS text and is marked as lacking space. It takes one attempt and no
  // Waiting stage, unlike the short-body case, which is retried.
  EXPECT_EQ(path.error().display(), "No space left on device (os error 28)");
  EXPECT_TRUE(path.error().lacks_space());
  EXPECT_EQ(methods_.size(), 1u);
  EXPECT_FALSE(stage_seen(models::JobStage::Waiting));
  EXPECT_TRUE(leftovers().empty());
}

// Two threads resolve the same video at 720 through two URL forms. yt-dlp is delayed one second so
// the two overlap. One yt-dlp run must serve both, with exactly one result marked cached and both
// results returning the same info.
TEST_F(AcquireTest, ConcurrentResolutionsOfOneKeyRunYtDlpOnce) {
  publish_document();
  yt_dlp_.set_delay(1.0);
  std::vector<ProcessResult<MediaResolution>> results(2, process_fail(ProcessError::cancelled()));
  std::thread first([&] { results[0] = links_.resolved_info(LINK, 720); });
  std::thread second(
      [&] { results[1] = links_.resolved_info("https://youtu.be/" + std::string(VIDEO_ID), 720); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0]) << results[0].error().display();
  ASSERT_TRUE(results[1]) << results[1].error().display();
  EXPECT_EQ(yt_dlp_.calls().size(), 1u);
  EXPECT_NE(results[0]->cached, results[1]->cached);
  EXPECT_EQ(results[0]->info, results[1]->info);
  EXPECT_EQ(results[0]->info["requested_formats"].size(), 2u);
  EXPECT_EQ(results[0]->info["requested_formats"][0]["format_id"], "136");
}

// The holder thread starts resolving and holds the key while yt-dlp sleeps. The loop waits until
// the fake has recorded that call. The already-cancelled job then enters a second resolution of
// the same key, which must return cancelled without starting another yt-dlp.
TEST_F(AcquireTest, CancelWaitingForTheKeyRunsNoYtDlp) {
  publish_document();
  yt_dlp_.set_delay(1.0);
  Cancellation job;
  std::thread holder([&] { (void)links_.resolved_info(LINK, 720); });
  while (yt_dlp_.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  job.cancel();
  auto waiting = job.enter([&] { return links_.resolved_info(LINK, 720); });
  holder.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is_cancelled());
  EXPECT_EQ(yt_dlp_.calls().size(), 1u);
}

// Both media paths stall 600 ms mid-body. The canceller cancels as soon as the video path gets its
// first hit. The cut must fail as cancelled, report no method, and send no further requests beyond
// those in flight.
TEST_F(AcquireTest, CancelDuringDownloadStopsTheRemainingRequests) {
  publish_document();
  // Every media answer pauses halfway, so the cancel lands while bodies are in flight.
  server_.fail_always(VIDEO_PATH, Fault::stall(std::chrono::milliseconds(600)));
  server_.fail_always(AUDIO_PATH, Fault::stall(std::chrono::milliseconds(600)));
  Cancellation job;
  std::thread canceller([&] {
    while (server_.hits(VIDEO_PATH).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job.cancel();
  });
  auto path = acquire(models::MediaKind::Video, 720, job);
  canceller.join();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().display(), "Download cancelled");
  EXPECT_TRUE(methods_.empty());
  // Only the probes that were already in flight were sent.
  EXPECT_EQ(server_.hits(VIDEO_PATH).size(), 1u);
  EXPECT_LE(server_.hits(AUDIO_PATH).size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace processor::youtube

namespace processor::youtube {
namespace {

// The clock is fixed at now. Links that expire exactly 120 s later are not cached, while 121 s is
// enough. yt-dlp runs three times: twice for the uncacheable pass and once for the cacheable one,
// whose second lookup hits the cache.
TEST_F(AcquireTest, LinksValidForMoreThanTwoMinutesAreCached) {
  const std::int64_t now = 1'900'000'000;
  MediaLinks links(store(), [now] { return now; });
  for (const auto& [expire, cacheable] :
       {std::pair{now + 120, false}, std::pair{now + 121, true}}) {
    streams_.expire = expire;
    publish_document();
    auto first = links.resolved_info(LINK, 720);
    ASSERT_TRUE(first) << first.error().display();
    auto second = links.resolved_info(LINK, 720);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->cached, cacheable) << expire - now;
    if (!cacheable) {
      // The whole document comes back, with the chosen pair in place.
      EXPECT_TRUE(first->info.contains("formats"));
      EXPECT_EQ(first->info["requested_formats"][1]["format_id"], "140");
    } else {
      // A cacheable result keeps only the five listed keys, while an uncached one returns the full
      // document.
      EXPECT_EQ(first->info.size(), 5u);  // channel, duration, id, requested_formats, title
    }
  }
  EXPECT_EQ(yt_dlp_.calls().size(), 3u);  // twice uncached, once cached
}

// The non-YouTube URL starts no yt-dlp run, so the final count of 1 belongs to the real link.
// Prefetch fills the store in the background. The loop polls up to 500 times, 20 ms apart (ten
// seconds), until the entry appears, then the lookup must be a cache hit.
TEST_F(AcquireTest, PrefetchWarmsTheCache) {
  publish_document();
  links_.prefetch("https://example.com/not-a-video", 720);
  links_.prefetch(LINK, 720);
  const auto key = *cache_key(LINK, 720);
  for (int i = 0; i < 500 && !store().media(key, 0).value_or(std::nullopt); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto warm = links_.resolved_info(LINK, 720);
  ASSERT_TRUE(warm);
  EXPECT_TRUE(warm->cached);
  EXPECT_EQ(yt_dlp_.calls().size(), 1u);
}

}  // namespace
}  // namespace processor::youtube

namespace processor::youtube {
namespace {

TEST_F(AcquireTest, H264WithOpusIsCopiedWithTheAudioConvertedToAac) {
  // Dropping format 140 leaves no M4A audio, so the requested pair is H.264 136 with Opus 251. The
  // cut must still be a zero-copy cut whose first audio stream, probed by ffprobe, is AAC.
  json::Value document = fast_fixture::realistic_document(server_, streams_, VIDEO_ID);
  json::Value formats = json::Value::array();
  json::Value video, opus;
  for (const auto& format : document["formats"]) {
    if (format["format_id"] == "140") continue;  // no M4A audio: yt-dlp's own pair is kept
    if (format["format_id"] == "136") video = format;
    if (format["format_id"] == "251") opus = format;
    formats.push_back(format);
  }
  document["formats"] = formats;
  document["requested_formats"] = json::Value::array({video, opus});
  yt_dlp_.set_document(document);

  auto path = acquire(models::MediaKind::Video, 720);
  ASSERT_TRUE(path) << path.error().display();
  ASSERT_EQ(methods_.size(), 1u);
  EXPECT_EQ(methods_[0].label, "RANGE-SIDX-ZEROCOPY");
  auto probe = tool_runtime::capture({"ffprobe",
                                      {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "stream=codec_name", "-of", "csv=p=0", path->string()}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->out, "aac\n");
}

}  // namespace
}  // namespace processor::youtube
