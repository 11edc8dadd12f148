// A 10-second video+audio cut from the middle of a 20-minute 720p source over
// a throttled loopback HTTPS server: the fast path against (a) ffmpeg seeking
// over HTTPS in both tracks with stream copy and (b) downloading both tracks
// whole and cutting locally. Prints bytes, wall time and ratios, then the
// parts of the fast path's finish after the last byte arrives: the start-time
// probes, the stream copy, the clip probe and the pipeline's publish; the tools
// a whole job runs after its last byte, and the cost of starting them at all,
// which bounds the finish. Every timing is the median of --repeat runs (the
// machine may be busy).
//
//   fast_cut_bench [--minutes M] [--rate-mbps R] [--latency-ms L] [--repeat N] [--skip-whole]
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fake_yt_dlp.h"
#include "logged_tools.h"
#include "media_files.h"
#include "media_server.h"
#include "processor/cancellation/cancellation.h"
#include "processor/clip_probe.h"
#include "processor/fast/download.h"
#include "processor/fast/media_client.h"
#include "processor/fast/plan.h"
#include "processor/fast/sidx.h"
#include "processor/fast/track.h"
#include "processor/job_tools.h"
#include "processor/pipeline.h"
#include "processor/youtube/resolver.h"
#include "store/base/files.h"
#include "store/database.h"
#include "store/models.h"
#include "tests/support/temp_dir.h"
#include "tool_runtime/child_process.h"
#include "tool_runtime/tools.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Command-line settings for one benchmark run. Unknown flags and flags missing their value leave
// these defaults in place, and --skip-whole sets whole to false so method (b) is not run.
struct Options {
  double minutes = 20;
  // main multiplies this by 1,000,000 to get the server's bytes_per_second, so the default of 4
  // becomes 4,000,000.
  double rate_mbps = 4;  // megabytes per second, per connection
  int latency_ms = 20;
  // Number of runs that each timing takes the median of. main clamps it to at least 1, and the
  // start-cost probes run three times as many.
  int repeat = 3;
  bool whole = true;
};

// One row of the result table: the bytes the server sent during the method's last run, its wall
// time (a median where the method repeats), and whether every run of it succeeded.
struct Run {
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool ok = false;
};

// Seconds elapsed on the steady clock, kept as a double so that sub-millisecond tool starts still
// register.
double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the vector by value so sorting leaves the caller's list untouched. Empty input gives 0. An
// odd count takes the middle value, and an even count averages the two middle values: {3,1,2,4}
// sorts to {1,2,3,4}, mid is 2, and the result is (2+3)/2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Wall time of running a command that does next to nothing: for ffprobe and
// ffmpeg printing their version, the floor under every probe and copy on this
// machine; for "true", what starting any process from this one costs.
double start_cost(const tool_runtime::Command& command, int repeat) {
  std::vector<double> runs;
  for (int i = 0; i < repeat; ++i) {
    const auto started = Clock::now();
    // A failed run makes the whole cost 0 rather than a median of the runs that did succeed. A
    // zero then also drops out of the floor sum in main.
    if (!tool_runtime::capture(command)) return 0;
    runs.push_back(since(started));
  }
  return median(runs);
}

// A byte view of the string's own storage with no copy. It stays valid only while s lives and is
// not modified.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes of the index plus the fragments a window needs, with and without the margin.
std::pair<std::uint64_t, std::uint64_t> needed_bytes(const std::string& stream,
                                                     std::uint64_t from_ms, std::uint64_t to_ms) {
  // Only the first 262,144 bytes reach the parser, so the init segment and sidx must sit within
  // them. The min keeps shorter streams whole. When parsing fails, both results are 0.
  auto index = processor::fast::parse_sidx(
      as_bytes(stream).first(std::min<std::size_t>(stream.size(), 262144)));
  if (!index) return {0, 0};
  // These leading bytes are added once to each of the two results, whatever the window.
  const std::uint64_t head = index->fragments.front().start_byte;  // init segment and sidx
  // Byte length of the fragments overlapping [lo, hi). first is the start of the first fragment
  // ending after lo, and last is the end of the last fragment starting before hi. Because end_byte
  // is inclusive, 1 is added. Example: fragments of 0–2000 ms at bytes 1000–1999, 2000–4000 ms at
  // 2000–2999, and 4000–6000 ms at 3000–3999, with lo=2500 and hi=3500, give 2999−2000+1 = 1000.
  // When no fragment ends after lo, the result is 0.
  auto span = [&](std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t first = 0, last = 0;
    bool found = false;
    for (const auto& f : index->fragments) {
      if (!found && f.end_ms > lo) {
        first = f.start_byte;
        found = true;
      }
      if (f.start_ms < hi) last = f.end_byte;
    }
    return found ? last - first + 1 : 0;
  };
  // The second result widens the window by the fast path's cut margin on both sides before
  // measuring.
  const std::uint64_t margin = processor::fast::kCutMarginMs;
  return {head + span(from_ms, to_ms), head + span(from_ms - margin, to_ms + margin)};
}

// libcurl write callback. It appends the chunk to the ofstream passed as WRITEDATA and returns
// size*count, which tells curl the whole chunk was taken so the transfer goes on.
std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::ofstream*>(user)->write(data, static_cast<std::streamsize>(size * count));
  return size * count;
}

// Fetches the whole resource into out, checking the server's certificate against the benchmark's
// own CA file. The result is true exactly when curl_easy_perform returns CURLE_OK.
bool download_whole(const std::string& link, const fs::path& ca, const fs::path& out) {
  std::ofstream file(out, std::ios::binary);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok;
}

// Runs the line through the system shell. Callers treat a status of 0 as success.
int shell(const std::string& line) {
  return std::system(line.c_str());
}

// Wraps the text in single quotes so a path or URL reaches the shell as one word.
std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

void print(const char* name, const Run& run, const Run& fast) {
  std::printf("%-44s %10.2f MB %9.2f s", name, static_cast<double>(run.bytes) / 1e6, run.seconds);
  if (&run != &fast && run.ok && fast.bytes > 0 && fast.seconds > 0) {
    std::printf("   bytes x%.1f  time x%.1f",
                static_cast<double>(run.bytes) / static_cast<double>(fast.bytes),
                run.seconds / fast.seconds);
  }
  std::printf("%s\n", run.ok ? "" : "   (failed)");
}

// The finishing step after the last byte, part by part, through the same
// functions the fast path and the pipeline call. Medians over the rounds.
struct Finish {
  double video_probe = 0;
  double audio_probe = 0;
  double probes = 0;  // both, side by side as the fast path runs them
  double copy = 0;
  double clip_probe = 0;
  double publish = 0;
  // Set by measure_finish, and true only when every round got through publish.
  bool ok = false;
};

// One round's timings and its own success flag. measure_finish folds the flag into Finish::ok and
// reads only the timing fields of parts.
struct FinishRound {
  Finish parts;
  bool ok = false;
};

// Times each finishing step once on track pieces that are already on disk, in the order the steps
// depend on each other. The probes come first because the seek offsets need the start times, then
// the copy, the clip probe and publish. A failure returns early with ok false, and the later
// timings stay 0; those zeros still enter the medians.
FinishRound finish_round(const fs::path& video_file, const fs::path& audio_file,
                         const processor::fast::TrackPiece& video_piece,
                         const processor::fast::TrackPiece& audio_piece,
                         const models::ClipRange& cut, const fs::path& work) {
  namespace fast = processor::fast;
  FinishRound round;
  Finish& finish = round.parts;
  auto started = Clock::now();
  // Each probe is timed alone first, and both are timed again side by side below, so the table can
  // compare their sum with the concurrent time.
  auto vs = fast::start_time(video_file);
  finish.video_probe = since(started);
  started = Clock::now();
  auto as = fast::start_time(audio_file);
  finish.audio_probe = since(started);
  started = Clock::now();
  // The side-by-side results are discarded; only the time counts, and vs and as from the single
  // runs are used. The join must come before reading the clock, or the video probe could still be
  // running.
  std::thread video_probe([&] { (void)fast::start_time(video_file); });
  (void)fast::start_time(audio_file);
  video_probe.join();
  finish.probes = since(started);
  // Checked only after all three probe timings, so the probe rows fill even when a start time is
  // missing.
  if (!vs || !as) return round;

  // Cut start in seconds: a start_ms of 600000 gives 600.0.
  const double s = static_cast<double>(cut.start_ms) / 1000.0;
  // Each seek offset comes from the requested start, that file's probed start time and its piece's
  // stream_start, and it becomes the -ss value before that input. If either is missing, the round
  // ends.
  const auto video_seek = fast::seek_offset(s, {*vs, video_piece.stream_start});
  const auto audio_seek = fast::seek_offset(s, {*as, audio_piece.stream_start});
  if (!video_seek || !audio_seek) return round;
  // Cut length in seconds. It is used both as the -t value and as the length the copied clip must
  // match.
  const double d = fast::cut_seconds(cut.start_ms, cut.end_ms);
  const fs::path staging = work / "parts-staging";
  const fs::path output = staging / "Clip.mp4";
  // The staging folder is cleared each round, so an earlier Clip.mp4 or publish list cannot reach
  // this round's publish.
  fs::remove_all(staging);
  fs::create_directories(staging);
  tool_runtime::Command copy{tool_runtime::tool("ffmpeg").string(), {}};
  // Each -ss before its -i seeks that input on its own. The maps take video from the first file
  // and audio from the second, -c copy copies the streams without re-encoding, and +faststart puts
  // the index at the front of the output.
  copy.add({"-nostdin",     "-y",
            "-v",           "error",
            "-ss",          *video_seek,
            "-i",           video_file.string(),
            "-ss",          *audio_seek,
            "-i",           audio_file.string(),
            "-t",           fast::seconds3(d),
            "-map",         "0:v:0",
            "-map",         "1:a:0",
            "-c",           "copy",
            "-movflags",    "+faststart",
            output.string()});
  started = Clock::now();
  // The same progress runner that jobs use, given the cut length in milliseconds as its total and
  // a callback that ignores every report.
  const auto copied = processor::job_tools::run_ffmpeg_progress(copy, cut.end_ms - cut.start_ms,
                                                                [](auto, auto, auto, auto) {});
  finish.copy = since(started);
  started = Clock::now();
  // The clip probe is timed even when the copy failed. Errors are printed only after both timings,
  // so printing stays outside them.
  const auto length = processor::probe_clip(output).duration;
  finish.clip_probe = since(started);
  if (!copied) std::fprintf(stderr, "copy failed: %s\n", copied.error().display().c_str());
  if (!length) std::fprintf(stderr, "clip probe failed: %s\n", length.error().c_str());
  // When the probed length does not fit the requested d, the mismatch is printed and the round
  // ends before publish.
  if (length && !fast::zero_copy_fits(d, *length))
    std::fprintf(stderr, "copy lasts %.3f s for a %.3f s cut\n", *length, d);
  if (!copied || !length || !fast::zero_copy_fits(d, *length)) return round;

  // The pipeline's publish of one staged cut: the list written down, the file
  // moved to its final name, the completion marker written.
  const fs::path target = work / "parts-out";
  // The target folder is cleared so that moving Clip.mp4 into it meets no earlier file.
  fs::remove_all(target);
  fs::create_directories(target);
  // A single entry that maps the staged clip to its final path as a Video artifact tagged with the
  // cut's id.
  const std::vector<models::PublishEntry> list{
      {output.string(), models::Artifact{.kind = models::ArtifactKind::Video,
                                         .path = (target / "Clip.mp4").string(),
                                         .range_id = cut.id}}};
  // The list sits inside staging, and publish gets both its path and the staging folder.
  const fs::path list_path = staging / processor::kPublishListName;
  started = Clock::now();
  // The && means a failed durable write skips publish entirely. The timing covers the list write
  // as well as the move and marker.
  round.ok =
      files::write_durably(list_path, models::to_text(list)).has_value() &&
      processor::publish(list_path, target / processor::completion_marker_name("bench"), staging)
          .has_value();
  finish.publish = since(started);
  return round;
}

// Downloads the two track pieces once with a real media client, ignoring progress, then runs
// finish_round repeat times over the same files. Each field becomes the median of that field
// across rounds. If there is no client or either piece fails, every field is 0 and ok is false.
Finish measure_finish(const json::Value& video_format, const json::Value& audio_format,
                      const models::ClipRange& cut, const fs::path& work, int repeat) {
  namespace fast = processor::fast;
  Finish finish;
  auto client = fast::media_client();
  if (!client) return finish;
  const fs::path video_file = work / "parts-video.mp4";
  const fs::path audio_file = work / "parts-audio.m4a";
  const auto none = [](std::uint64_t, std::uint64_t) {};
  auto video_piece = fast::track_piece(*client, video_format, cut, video_file, none);
  auto audio_piece = fast::track_piece(*client, audio_format, cut, audio_file, none);
  if (!video_piece || !audio_piece) return finish;

  // Pointers to members name the six timed fields, so one loop collects them and one takes their
  // medians. A new Finish timing has to be listed here to be measured.
  constexpr double Finish::*parts[] = {&Finish::video_probe, &Finish::audio_probe,
                                       &Finish::probes,      &Finish::copy,
                                       &Finish::clip_probe,  &Finish::publish};
  std::vector<std::vector<double>> runs(std::size(parts));
  // Starts true and stays true only while every round is ok.
  finish.ok = true;
  for (int i = 0; i < repeat; ++i) {
    const FinishRound round =
        finish_round(video_file, audio_file, *video_piece, *audio_piece, cut, work);
    finish.ok = finish.ok && round.ok;
    for (std::size_t k = 0; k < std::size(parts); ++k) runs[k].push_back(round.parts.*parts[k]);
  }
  for (std::size_t k = 0; k < std::size(parts); ++k) finish.*parts[k] = median(runs[k]);
  return finish;
}

// A whole job's run of the cut as the worker makes it (resolve, fast path,
// naming, clip checks, range marker, publish): the time from the last
// downloaded byte, when both tracks report 100 %, to the published clip, and
// the part of it after the fast path has reported its method.
struct Tail {
  // Seconds from the latest 100 % download report to the pipeline's return. after_fast_path counts
  // from the fast path's method report to that same return.
  double seconds = 0;
  double after_fast_path = 0;
  bool ok = false;
  std::vector<std::string> tools_after_last_byte;  // only when the tools are logged
};

// Runs one 720p YouTube batch with a single range through process_batch_with_methods inside a
// Cancellation scope, using the given MediaLinks. Both callbacks write under one mutex. A pipeline
// error, or a moment that was never recorded, yields a default Tail with ok false.
Tail pipeline_tail(processor::youtube::MediaLinks& links, const std::string& link,
                   const models::ClipRange& cut, const fs::path& out, int round,
                   const fast_fixture::LoggedTools* tools = nullptr) {
  models::CaptureBatch batch;
  // Each round gets its own request id: bench-0, bench-1, and so on.
  batch.request_id = "bench-" + std::to_string(round);
  batch.source = models::Source::YouTube{.url = link};
  batch.preset.quality_height = 720;
  batch.ranges = {cut};
  // The output folder is emptied so that each round publishes into a clean place.
  fs::remove_all(out);
  std::mutex mutex;
  std::optional<Clock::time_point> last_byte, method_reported;
  std::size_t runs_before_last_byte = 0;
  const processor::RangeCallback range_progress = [&](const std::string&, models::JobStage stage,
                                                      std::optional<std::uint8_t> percent, auto,
                                                      auto) {
    // Only a 100 % Downloading report counts. If several arrive, the last one wins, and the
    // tool-log length at that moment marks where the runs after the last byte begin.
    if (stage != models::JobStage::Downloading || percent != 100) return;
    std::lock_guard lock(mutex);
    last_byte = Clock::now();
    if (tools) runs_before_last_byte = tools->runs().size();
  };
  const processor::Cancellation job;
  auto result = job.enter([&] {
    return processor::process_batch_with_methods(
        batch, out, [](auto, auto, auto, auto) {}, range_progress,
        [&](const auto&, const auto&, auto, auto, auto, auto, auto) {
          std::lock_guard lock(mutex);
          method_reported = Clock::now();
        },
        {.media_links = &links});
  });
  // Taken straight after the pipeline returns, before any error printing.
  const auto done = Clock::now();
  if (!result) {
    std::fprintf(stderr, "pipeline failed: %s\n", result.error().display().c_str());
    return {};
  }
  if (!last_byte || !method_reported) return {};
  // Example: a last byte at t=10.0, a method report at t=10.4 and done at t=10.9 give seconds 0.9
  // and after_fast_path 0.5.
  Tail tail{std::chrono::duration<double>(done - *last_byte).count(),
            std::chrono::duration<double>(done - *method_reported).count(),
            true,
            {}};
  if (tools) {
    const std::vector<std::string> runs = tools->runs();
    // The slice of the log after the count recorded at the last byte. The min keeps the start
    // inside the log.
    tail.tools_after_last_byte.assign(
        runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs_before_last_byte, runs.size())),
        runs.end());
  }
  return tail;
}

// What a logged run was, in a few words.
std::string run_name(const std::string& run) {
  // Order matters: the combined stream=width,height:format=duration check must come before the
  // plain format=duration and stream=width,height checks, because both of those substrings occur
  // inside it. Anything unmatched is named by its first word.
  if (run.find("format=start_time") != std::string::npos) return "ffprobe start time";
  if (run.find("stream=width,height:format=duration") != std::string::npos)
    return "ffprobe clip (duration + picture size)";
  if (run.find("format=duration") != std::string::npos) return "ffprobe duration";
  if (run.find("stream=width,height") != std::string::npos) return "ffprobe picture size";
  if (run.starts_with("ffmpeg ") && run.find(" -c copy ") != std::string::npos)
    return "ffmpeg stream copy";
  return run.substr(0, run.find(' '));
}

}  // namespace

// Without MIVRA_TEST_HOOKS the benchmark only prints a notice and exits with 1.
int main(int argc, char** argv) {
#ifndef MIVRA_TEST_HOOKS
  std::fprintf(stderr, "fast_cut_bench needs a build with MIVRA_TEST_HOOKS=ON\n");
  return 1;
#else
  Options options;
  // atof and atoi turn unreadable values into 0, which only --repeat clamps, up to 1.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--minutes" && i + 1 < argc)
      options.minutes = std::atof(argv[++i]);
    else if (arg == "--rate-mbps" && i + 1 < argc)
      options.rate_mbps = std::atof(argv[++i]);
    else if (arg == "--latency-ms" && i + 1 < argc)
      options.latency_ms = std::atoi(argv[++i]);
    else if (arg == "--repeat" && i + 1 < argc)
      options.repeat = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--skip-whole")
      options.whole = false;
  }
  // The source is cached per length in seconds: 20 minutes gives media-1200s.
  const fs::path root = fs::temp_directory_path() / "mivra-fast-bench";
  const fs::path media_folder =
      root / ("media-" + std::to_string(static_cast<int>(options.minutes * 60)) + "s");
  std::printf("Preparing a %.0f-minute 720p H.264 + AAC source (cached in %s)...\n",
              options.minutes, media_folder.c_str());
  std::fflush(stdout);
  fast_fixture::MediaSet media;
  // The done file is written only after make_media returns, so a folder left half-made is rebuilt
  // on the next launch. The cached path reads just the bytes and takes the length from the
  // options.
  if (fs::exists(media_folder / "done")) {
    media.seconds = options.minutes * 60;
    media.video_mp4 = fast_fixture::read_bytes(media_folder / "video.mp4");
    media.audio_m4a = fast_fixture::read_bytes(media_folder / "audio.m4a");
  } else {
    media = fast_fixture::make_media(media_folder, options.minutes * 60, 720, false, 1500);
    std::ofstream(media_folder / "done") << "ok";
  }

  // Megabytes per second become bytes per second: 4 becomes 4,000,000.
  const auto rate = static_cast<std::uint64_t>(options.rate_mbps * 1'000'000);
  fast_fixture::MediaServer server(
      root / "ca",
      {.bytes_per_second = rate, .latency = std::chrono::milliseconds(options.latency_ms)});
  // Video and audio are served under format ids 136 and 140, the two formats picked from the
  // document below. The two environment variables then carry the server's resolve list and CA
  // file.
  server.add("/videoplayback/136", media.video_mp4);
  server.add("/videoplayback/140", media.audio_m4a);
  ::setenv("MIVRA_MEDIA_RESOLVE", server.resolve_list().c_str(), 1);
  ::setenv("MIVRA_TEST_CA", server.ca_file().c_str(), 1);

  fast_fixture::Streams streams;
  streams.expire = 4'000'000'000;
  // Further format paths are registered with empty bodies; only 136 and 140 carry media.
  server.add("/videoplayback/248", "");
  server.add("/videoplayback/251", "");
  server.add("/videoplayback/247", "");
  server.add("/videoplayback/18", "");
  const json::Value document = fast_fixture::realistic_document(server, streams, "benchSource");
  json::Value requested = json::Value::array();
  // Keeps the 136 and 140 entries in document order. That order is tested again when the finish
  // parts pick their video and audio formats.
  for (const auto& format : document["formats"]) {
    if (format["format_id"] == "136" || format["format_id"] == "140") requested.push_back(format);
  }
  processor::youtube::MediaResolution resolution{
      .info = {{"id", "benchSource"}, {"requested_formats", requested}}, .cached = false};

  // Half the source length in milliseconds: 20 minutes gives a cut from 600,000 to 610,000 ms.
  const std::uint64_t middle_ms = static_cast<std::uint64_t>(options.minutes * 60 * 1000 / 2);
  const models::ClipRange cut{.id = "bench", .start_ms = middle_ms, .end_ms = middle_ms + 10'000};
  const double start_s = static_cast<double>(cut.start_ms) / 1000.0;
  const fs::path work = root / "work";
  // The work folder is cleared on every launch.
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf(
      "Source: video %.1f MB, audio %.1f MB; cut %.0f s to %.0f s; %.1f MB/s per connection, %d ms "
      "latency\n\n",
      static_cast<double>(media.video_mp4.size()) / 1e6,
      static_cast<double>(media.audio_m4a.size()) / 1e6, start_s, start_s + 10, options.rate_mbps,
      options.latency_ms);

  const auto version = [](const char* name) {
    return tool_runtime::Command{tool_runtime::tool(name).string(), {"-v", "error", "-version"}};
  };
  // Three times the repeat count, since these short start times vary most.
  const double ffprobe_start = start_cost(version("ffprobe"), options.repeat * 3);
  const double ffmpeg_start = start_cost(version("ffmpeg"), options.repeat * 3);
  const double process_start = start_cost({"true", {}}, options.repeat * 3);

  // Fast path, then (a) ffmpeg seeking over HTTPS in both tracks with stream
  // copy, taken in turns so that both meet the same load.
  Run fast, seek;
  std::string fast_method = "-";
  std::vector<double> fast_runs, download_runs, finish_runs, seek_runs;
  // Base URL and the TLS options that let the shelled-out ffmpeg verify the server with its CA.
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  const std::string tls = "-tls_verify 1 -ca_file " + quoted(server.ca_file().string()) + " ";
  fast.ok = seek.ok = true;
  // Each round runs the fast path and then the seek method back to back. Counters are reset before
  // each method, so bytes belong to one method, and the last round's bytes are the ones reported.
  for (int i = 0; i < options.repeat; ++i) {
    server.reset_counters();
    // The last byte is in when both tracks together report 100 %.
    std::mutex mutex;
    std::optional<Clock::time_point> last_byte;
    auto started = Clock::now();
    // The callback records the latest moment both tracks report 100 %.
    auto result = processor::fast::download(
        resolution, cut, work,
        [&](models::JobStage stage, std::optional<std::uint8_t> percent, auto, auto) {
          if (stage != models::JobStage::Downloading || percent != 100) return;
          std::lock_guard lock(mutex);
          last_byte = Clock::now();
        });
    const auto done = Clock::now();
    // Wall time from the call to its return, covering the downloads and the finishing tools.
    const double seconds = std::chrono::duration<double>(done - started).count();
    fast.ok = fast.ok && result.has_value();
    // Recorded even when the fast path failed.
    fast.bytes = server.bytes_sent();
    if (!result) {
      std::fprintf(stderr, "fast path failed: %s\n", result.error().display().c_str());
    } else {
      fast_method = result->method;
      // Time the track downloads themselves took, as reported in the result.
      const double download_s = static_cast<double>(result->download_ms) / 1000.0;
      fast_runs.push_back(seconds);
      download_runs.push_back(download_s);
      // Finish time is kept only when a 100 % report arrived.
      if (last_byte)
        finish_runs.push_back(std::chrono::duration<double>(done - *last_byte).count());
    }

    server.reset_counters();
    started = Clock::now();
    // Method (a): ffmpeg reads both URLs directly with the same seek, length, maps and stream
    // copy. Its time is kept even on failure.
    const bool sought =
        shell("ffmpeg -nostdin -v error -y -ss " + std::to_string(start_s) + " " + tls + "-i " +
              quoted(base + "/videoplayback/136") + " -ss " + std::to_string(start_s) + " " + tls +
              "-i " + quoted(base + "/videoplayback/140") +
              " -t 10 -map 0:v:0 -map 1:a:0 -c copy " + quoted((work / "seek.mp4").string())) == 0;
    seek_runs.push_back(since(started));
    seek.ok = seek.ok && sought;
    seek.bytes = server.bytes_sent();
  }
  // Medians over successful fast runs only. With none, the median is 0, which also suppresses the
  // ratios in print.
  fast.seconds = median(fast_runs);
  seek.seconds = median(seek_runs);
  const double fast_download_s = median(download_runs);
  const double finish_s = median(finish_runs);

  // The same cut through the whole pipeline, with yt-dlp's answer from a stand-in.
  std::vector<double> tail_runs, after_fast_runs;
  std::vector<std::string> tools_after;
  bool tail_ok = true;
  {
    // The database and the fake yt-dlp live under a home folder scoped to this block.
    test_support::ScopedHome home;
    auto store = database::Database::open(home.root() / "mivra.db");
    fast_fixture::FakeYtDlp yt_dlp(home.root() / "bin");
    yt_dlp.set_document(document);
    if (!store) {
      tail_ok = false;
    } else {
      processor::youtube::MediaLinks links(*store);
      // Timed rounds run without tool logging, so logging adds nothing to the tail timings.
      for (int i = 0; i < options.repeat; ++i) {
        const Tail tail = pipeline_tail(links, "https://www.youtube.com/watch?v=benchSource", cut,
                                        work / "pipeline-out", i);
        tail_ok = tail_ok && tail.ok;
        if (!tail.ok) continue;
        tail_runs.push_back(tail.seconds);
        after_fast_runs.push_back(tail.after_fast_path);
      }
      // One more, untimed run with every ffmpeg and ffprobe start logged: which
      // tools run after the last byte, and the floor their starts alone cost.
      const fast_fixture::LoggedTools tools({"ffmpeg", "ffprobe"});
      // The round number options.repeat gives this logged run a request id unlike the timed ones.
      const Tail logged = pipeline_tail(links, "https://www.youtube.com/watch?v=benchSource", cut,
                                        work / "pipeline-out", options.repeat, &tools);
      tail_ok = tail_ok && logged.ok;
      tools_after = logged.tools_after_last_byte;
    }
  }
  const double tail_s = median(tail_runs);
  const double after_fast_s = median(after_fast_runs);

  // Every tool run after the last byte costs at least one version-only start of that tool. ffprobe
  // runs are counted at ffprobe_start and all others at ffmpeg_start. Example: two ffprobe runs at
  // 0.04 s and one ffmpeg run at 0.06 s give 0.14 s.
  double floor_s = 0;
  for (const std::string& run : tools_after) {
    floor_s += run.starts_with("ffprobe ") ? ffprobe_start : ffmpeg_start;
  }

  // The requested list follows document order, so the audio-only entry, whose vcodec is "none",
  // may come first. This test picks which entry is video and which is audio.
  const bool audio_first = requested[0]["vcodec"] == "none";
  const Finish finish = measure_finish(requested[audio_first ? 1 : 0],
                                       requested[audio_first ? 0 : 1], cut, work, options.repeat);

  // (b) both tracks whole, then cut locally.
  Run whole;
  // Method (b) runs once, not as a median. Both tracks download in parallel threads, one
  // connection each, and the timing covers the downloads plus the local cut.
  if (options.whole) {
    server.reset_counters();
    const auto started = Clock::now();
    bool video_ok = false, audio_ok = false;
    std::thread video([&] {
      video_ok =
          download_whole(base + "/videoplayback/136", server.ca_file(), work / "whole-video.mp4");
    });
    std::thread audio([&] {
      audio_ok =
          download_whole(base + "/videoplayback/140", server.ca_file(), work / "whole-audio.m4a");
    });
    video.join();
    audio.join();
    // The && runs the local cut only when both downloads succeeded.
    whole.ok =
        video_ok && audio_ok &&
        shell("ffmpeg -nostdin -v error -y -ss " + std::to_string(start_s) + " -i " +
              quoted((work / "whole-video.mp4").string()) + " -ss " + std::to_string(start_s) +
              " -i " + quoted((work / "whole-audio.m4a").string()) +
              " -t 10 -map 0:v:0 -map 1:a:0 -c copy " + quoted((work / "whole.mp4").string())) == 0;
    whole.seconds = since(started);
    whole.bytes = server.bytes_sent();
  }

  // Computed from the source bytes held in memory, not from server traffic.
  const auto video_need = needed_bytes(media.video_mp4, cut.start_ms, cut.end_ms);
  const auto audio_need = needed_bytes(media.audio_m4a, cut.start_ms, cut.end_ms);
  std::printf("%-44s %13s %11s   ratios against the fast path\n", "method", "bytes", "wall time");
  // Passing the fast row as its own reference prints it without ratios.
  print(("fast path (" + fast_method + ")").c_str(), fast, fast);
  print("(a) ffmpeg seeking over HTTPS, stream copy", seek, fast);
  if (options.whole) print("(b) whole download of both tracks + cut", whole, fast);
  std::printf("\nfast path: track downloads %.2f s of %.2f s (the rest is ffprobe and ffmpeg)\n",
              fast_download_s, fast.seconds);
  std::printf("index + fragments overlapping the 10 s window:        %.2f MB\n",
              static_cast<double>(video_need.first + audio_need.first) / 1e6);
  std::printf("index + fragments of the window with the 6 s margins: %.2f MB\n",
              static_cast<double>(video_need.second + audio_need.second) / 1e6);
  std::printf("fast path fetched (probes, indexes, fragments):       %.2f MB\n",
              static_cast<double>(fast.bytes) / 1e6);

  std::printf(
      "\nmedians of %d runs; starting a tool that only prints its version: ffprobe %.3f s, "
      "ffmpeg %.3f s (of which starting a process at all: %.3f s)\n",
      options.repeat, ffprobe_start, ffmpeg_start, process_start);
  std::printf("after the last byte (fast path run): finish %.3f s\n", finish_s);
  std::printf("finish, part by part (separate runs of the same steps):\n");
  std::printf("  start-time probe, video                 %.3f s\n", finish.video_probe);
  std::printf("  start-time probe, audio                 %.3f s\n", finish.audio_probe);
  std::printf("  both probes side by side                %.3f s\n", finish.probes);
  std::printf("  ffmpeg stream copy                      %.3f s\n", finish.copy);
  std::printf("  clip probe (duration + picture size)    %.3f s\n", finish.clip_probe);
  std::printf("  pipeline publish                        %.3f s\n", finish.publish);
  // Uses the side-by-side probe time rather than the two single probes, as the fast path runs
  // them.
  const double parts = finish.probes + finish.copy + finish.clip_probe;
  std::printf("  finish (probes + copy + clip probe)     %.3f s\n", parts);
  std::printf("finish + publish: %.3f s (fast path run + publish), %.3f s (parts)%s\n",
              finish_s + finish.publish, parts + finish.publish,
              finish.ok ? "" : "   (a part failed)");
  std::printf("whole job after the last byte (fast path, clip check, publish): %.3f s%s\n", tail_s,
              tail_ok ? "" : "   (a run failed)");
  std::printf("  of which after the fast path (naming, clip check, marker, publish): %.3f s\n",
              after_fast_s);
  std::printf("\ntool runs after the last byte: %zu (target 3)\n", tools_after.size());
  for (const std::string& run : tools_after) std::printf("  %s\n", run_name(run).c_str());
  std::printf("floor: the starts of those runs alone = %.3f s\n", floor_s);
  // A positive difference is time spent beyond merely starting the tools.
  std::printf("whole job after the last byte - floor: %+.3f s (target at most +0.100 s)\n",
              tail_s - floor_s);
  std::printf("finish + publish (fast path run) - floor: %+.3f s (target at most +0.100 s)\n",
              finish_s + finish.publish - floor_s);
  if (seek.ok && fast.seconds > 0) {
    std::printf("ffmpeg section seeking / fast path: x%.2f\n", seek.seconds / fast.seconds);
  }
  // The exit status is 0 only when the fast path, the finish parts and every pipeline run
  // succeeded. Failures of (a) or (b) only mark their rows.
  return fast.ok && finish.ok && tail_ok ? 0 : 1;
#endif
}
