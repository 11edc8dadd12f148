/*
 * Fetches only the needed byte ranges of a YouTube cut's chosen tracks and turns them into a
 * finished clip. For a video cut, download picks one video and one audio format and downloads each
 * track on its own thread under the caller's Cancellation, then reads each piece's container start
 * time. It stream-copies when the codec allows and the copy's length fits; otherwise it runs an
 * exact ffmpeg conversion. download_audio uses the audio track alone and converts it to MP3. Both
 * always delete their track files, and delete the output on failure.
 */
#include "processor/fast/download.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "processor/cancellation/cancellation.h"
#include "processor/exact_encode.h"
#include "processor/fast/format_fields.h"
#include "processor/fast/link.h"
#include "processor/fast/media_client.h"
#include "processor/fast/track.h"
#include "processor/job_tools.h"
#include "processor/url.h"
#include "processor/work_files.h"
#include "store/base/elapsed.h"
#include "store/base/utf8.h"
#include "store/logger.h"
#include "tool_runtime/tools.h"

namespace processor::fast {
namespace {

namespace fs = std::filesystem;
// A 128-bit unsigned type, so that byte sums and done*100 cannot overflow when percentages are
// worked out.
__extension__ using Wide = unsigned __int128;

// An absent member yields no value, which compares unequal, so a missing member is never a match.
bool text_is(const json::Value& object, const char* name, std::string_view expected) {
  return text_at(object, name) == expected;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// https protocol and a link on the media-server domain.
bool fetchable(const json::Value& format) {
  if (!text_is(format, "protocol", "https")) return false;
  auto link = text_at(format, "url");
  if (!link) return false;
  // A link is refused if it does not parse or if it points off the media host.
  auto parsed = url::parse(*link);
  return parsed && on_media_host(*parsed);
}

// The format must be video-only (acodec "none"). mp4 accepts H.264 or AV1 codec strings, webm
// accepts VP9 or AV1, and any other container is refused.
bool video_qualifies(const json::Value& format) {
  auto vcodec = text_at(format, "vcodec");
  if (!vcodec || !text_is(format, "acodec", "none")) return false;
  if (text_is(format, "ext", "mp4")) return starts_with_any(*vcodec, {"avc1.", "av01."});
  if (text_is(format, "ext", "webm")) return starts_with_any(*vcodec, {"vp9", "vp09.", "av01."});
  return false;
}

// Builds "name=value" for an error message, keeping only letters, digits, '-', '.' and '_', and at
// most 48 of them. For example, "avc1.64001F" stays whole, and a missing member gives
// "vcodec=unknown".
std::string describe_member(const json::Value& format, const char* name) {
  auto value = text_at(format, name);
  if (!value) return std::string(name) + "=unknown";
  std::string kept;
  for (char c : *value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (ok && kept.size() < 48) kept += c;
  }
  return std::string(name) + "=" + kept;
}

// Describes at most the first two requested formats, each as five name=value fields separated by
// spaces, with the formats separated by "; ".
ProcessError unsupported_format(const json::Value& info) {
  const json::Value* requested = nullptr;
  if (info.is_object()) {
    auto it = info.find("requested_formats");
    if (it != info.end()) requested = &*it;
  }
  std::string detail;
  if (!requested || !requested->is_array()) {
    detail = "no separate tracks";
  } else {
    for (std::size_t i = 0; i < std::min<std::size_t>(2, requested->size()); ++i) {
      if (i > 0) detail += "; ";
      const auto& format = (*requested)[i];
      bool first = true;
      for (const char* name : {"format_id", "vcodec", "acodec", "ext", "protocol"}) {
        if (!first) detail += ' ';
        first = false;
        detail += describe_member(format, name);
      }
    }
  }
  return ProcessError::failed("Unsupported indexed fast-path format: " + detail);
}

// Returns 0 when the end is not after the start, so a reversed range cannot wrap around to a huge
// unsigned length.
std::uint64_t cut_length_ms(const models::ClipRange& cut) {
  return cut.end_ms > cut.start_ms ? cut.end_ms - cut.start_ms : 0;
}

// The conversion step reports only its stage; the percent, total and height that ffmpeg progress
// supplies are dropped.
ProgressFn stage_only(const ProgressFn& progress) {
  return [progress](models::JobStage stage, std::optional<std::uint8_t>,
                    std::optional<std::uint64_t>, std::optional<std::uint16_t>) {
    progress(stage, std::nullopt, std::nullopt, std::nullopt);
  };
}

// Accepts only a non-negative integer below 65536: 1080 passes, while -1, 70000, 720.5 or a
// missing height give no value.
std::optional<std::uint16_t> video_height(const json::Value& format) {
  if (!format.is_object()) return std::nullopt;
  auto it = format.find("height");
  if (it == format.end() || !it->is_number_integer()) return std::nullopt;
  // A signed integer is checked for a negative value before it is read as unsigned.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  const auto height = it->get<std::uint64_t>();
  if (height >= 65'536) return std::nullopt;
  return static_cast<std::uint16_t>(height);
}

// The two tracks' (done, total) pairs; the cut's progress starts once both know their total.
class TwoTrackProgress {
 public:
  TwoTrackProgress(ProgressFn progress, std::optional<std::uint16_t> height)
      : progress_(std::move(progress)), height_(height) {}

  // The sink captures this, so the table must outlive both track threads; download keeps it in the
  // scope where finish_track joins them.
  ProgressSink slot(std::size_t index) {
    return [this, index](std::uint64_t done, std::uint64_t total) { report(index, done, total); };
  }

 private:
  void report(std::size_t index, std::uint64_t done, std::uint64_t total) {
    // Both track threads call report, so the slots are read and written under the mutex.
    std::lock_guard lock(mutex_);
    slots_[index] = {done, total};
    // Nothing is sent until both tracks report a nonzero total, so a single track cannot show a
    // percent of only its own bytes.
    if (slots_[0].second == 0 || slots_[1].second == 0) return;
    const auto all_done = static_cast<Wide>(slots_[0].first) + slots_[1].first;
    const auto all_total = static_cast<Wide>(slots_[0].second) + slots_[1].second;
    // For example, 30 of 100 bytes and 10 of 300 bytes give 40*100/400 = 10 percent; the min caps
    // at 100 when done exceeds total.
    const auto percent = std::min<Wide>(100, all_done * 100 / all_total);
    // The sum of two 64-bit totals can exceed 64 bits, so it is clamped to the largest uint64
    // value.
    const auto capped_total = all_total > std::numeric_limits<std::uint64_t>::max()
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(all_total);
    progress_(models::JobStage::Downloading, static_cast<std::uint8_t>(percent), capped_total,
              height_);
  }

  ProgressFn progress_;
  std::optional<std::uint16_t> height_;
  std::mutex mutex_;
  std::pair<std::uint64_t, std::uint64_t> slots_[2]{};
};

// Only the duration is required here: its error becomes a Failed error with the probe's text,
// while a missing size is allowed.
ProcessResult<ClipProbe> checked_probe(const fs::path& file) {
  ClipProbe probe = probe_clip(file);
  if (!probe.duration) return process_fail(ProcessError::failed(probe.duration.error()));
  return probe;
}

struct Tracks {
  const json::Value* video = nullptr;
  const json::Value* audio = nullptr;
};

// Needs exactly two requested formats. The first one that qualifies as video is used, the audio
// comes from selected_audio, and both must be fetchable.
std::optional<Tracks> choose_tracks(const json::Value& info) {
  if (!info.is_object()) return std::nullopt;
  auto requested = info.find("requested_formats");
  if (requested == info.end() || !requested->is_array() || requested->size() != 2)
    return std::nullopt;
  Tracks tracks;
  if (video_qualifies((*requested)[0])) {
    tracks.video = &(*requested)[0];
  } else if (video_qualifies((*requested)[1])) {
    tracks.video = &(*requested)[1];
  }
  tracks.audio = selected_audio(info);
  if (!tracks.video || !tracks.audio || !fetchable(*tracks.video) || !fetchable(*tracks.audio)) {
    return std::nullopt;
  }
  return tracks;
}

// A downloaded piece and its container start time.
struct ProbedPiece {
  TrackPiece piece;
  // Kept as a result so that a failed start-time probe is reported only after both threads have
  // finished.
  ProcessResult<double> start;
  // Taken after the bytes are written but before the probe; the later of the two tracks' times
  // ends the download span.
  std::chrono::steady_clock::time_point downloaded;
};

// Runs one track on a thread of its own, acting for the caller's job. The
// piece's start time is read on the same thread as soon as it is written, so
// the first track's probe runs while the other track still downloads.
struct TrackRun {
  // Empty when the thread could not start or the work threw; finish_track turns that into the
  // worker failure text.
  std::optional<ProcessResult<ProbedPiece>> result;
  std::thread thread;
};

ProcessResult<ProbedPiece> probed_piece(const MediaClient& client, const json::Value& format,
                                        const models::ClipRange& cut, const fs::path& file,
                                        const ProgressSink& sink) {
  auto piece = track_piece(client, format, cut, file, sink);
  if (!piece) return process_fail(piece.error());
  const auto downloaded = std::chrono::steady_clock::now();
  return ProbedPiece{*piece, start_time(file), downloaded};
}

void start_track(TrackRun& run, const Cancellation& job, const MediaClient& client,
                 const json::Value& format, const models::ClipRange& cut, const fs::path& file,
                 ProgressSink sink) {
  try {
    // run, client, format and cut are captured by reference, so they must stay alive until
    // finish_track joins; file is copied and sink is moved in.
    run.thread = std::thread([&run, job, &client, &format, &cut, file, sink = std::move(sink)] {
      try {
        // job.enter runs the track work as the caller's job, using the Cancellation that was read
        // on the calling thread.
        run.result = job.enter([&] { return probed_piece(client, format, cut, file, sink); });
      } catch (...) {
        run.result.reset();
      }
    });
  } catch (const std::system_error&) {
    // If the thread cannot be created, result stays empty and the thread is not joinable, so
    // finish_track reports the worker failure without joining.
    run.result.reset();
  }
}

ProcessResult<ProbedPiece> finish_track(TrackRun& run, const char* worker_failure) {
  // Joins first because the worker thread writes result.
  if (run.thread.joinable()) run.thread.join();
  if (!run.result) return process_fail(ProcessError::failed(worker_failure));
  return std::move(*run.result);
}

struct Pieces {
  ProbedPiece video;
  ProbedPiece audio;
};

// Where the copy or conversion seeks into each piece, and the cut's length.
struct Offsets {
  std::string video_seek;
  std::string audio_seek;
  std::string duration;
  double duration_seconds = 0;
};

// Reports the video's start-time error before the audio's. Each piece's seek position comes from
// the cut start and that piece's container and stream start; if either position cannot be formed,
// the result is "Segment timestamp mismatch".
ProcessResult<Offsets> measure_offsets(const models::ClipRange& cut, const Pieces& pieces) {
  // The video's failure is reported first.
  const auto& vs = pieces.video.start;
  const auto& as = pieces.audio.start;
  if (!vs) return process_fail(vs.error());
  if (!as) return process_fail(as.error());
  // For example, start_ms 12345 gives s = 12.345 seconds.
  const double s = static_cast<double>(cut.start_ms) / 1000.0;
  auto video_seek = seek_offset(s, {*vs, pieces.video.piece.stream_start});
  auto audio_seek = seek_offset(s, {*as, pieces.audio.piece.stream_start});
  if (!video_seek || !audio_seek) {
    return process_fail(ProcessError::failed("Segment timestamp mismatch"));
  }
  const double d = cut_seconds(cut.start_ms, cut.end_ms);
  return Offsets{std::move(*video_seek), std::move(*audio_seek), seconds3(d), d};
}

ProcessResult<FastResult> finish_video(const Tracks& tracks, const models::ClipRange& cut,
                                       const fs::path& video_file, const fs::path& audio_file,
                                       const fs::path& output, const Pieces& pieces,
                                       std::uint64_t download_ms, const ProgressFn& progress) {
  auto offsets = measure_offsets(cut, pieces);
  if (!offsets) return process_fail(offsets.error());
  const Offsets& at = *offsets;
  const double d = at.duration_seconds;
  // The bytes of both pieces as track_piece counted them, used for the log and for FastResult.
  const std::uint64_t bytes = pieces.video.piece.bytes + pieces.audio.piece.bytes;
  const std::uint64_t duration_ms = cut_length_ms(cut);
  const ProgressFn stages = stage_only(progress);
  const auto vcodec = text_at(*tracks.video, "vcodec");
  const auto acodec = text_at(*tracks.audio, "acodec");

  // Only H.264, HEVC, or AV1 with hardware decoding may be stream-copied; since
  // hardware_av1_decode returns false here, AV1 always goes to the exact conversion.
  if (vcodec && video_passthrough(*vcodec, exact_encode::hardware_av1_decode())) {
    tool_runtime::Command copy{tool_runtime::tool("ffmpeg").string(), {}};
    // Each -ss comes before its own -i, so it seeks that input. -t limits the output to the cut's
    // length, and the maps take video from the first input and audio from the second.
    copy.add({"-nostdin",  "-y",          "-v",   "error",
              "-ss",       at.video_seek, "-i",   video_file.string(),
              "-ss",       at.audio_seek, "-i",   audio_file.string(),
              "-t",        at.duration,   "-map", "0:v:0",
              "-map",      "1:a:0",       "-c",   "copy",
              "-movflags", "+faststart"});
    // Audio that is not mp4a.* (for example Opus from webm) is encoded to AAC; this later -c:a
    // overrides -c copy for the audio stream.
    if (!acodec || !acodec->starts_with("mp4a.")) copy.add({"-c:a", "aac"});
    copy.arg(output.string());
    if (job_tools::run_ffmpeg_progress(copy, duration_ms, stages)) {
      ClipProbe probe = probe_clip(output);
      // A copy is discarded in favour of the exact conversion if its probe fails or zero_copy_fits
      // rejects its length.
      if (probe.duration && zero_copy_fits(d, *probe.duration)) {
        logger::write("Clip " + cut.id + ": RANGE-SIDX-ZEROCOPY completed; transferred " +
                      logger::bytes(bytes) + " in " + logger::elapsed(download_ms));
        // The probe of the copy is returned, so the caller need not probe the output again.
        return FastResult{output, "RANGE-SIDX-ZEROCOPY", bytes, download_ms, std::move(probe)};
      }
    }
    // Any failure of the copy falls through to the exact conversion.
  }

  // Removes any partial or rejected copy before the conversion writes to the same path.
  remove_quietly(output);
  logger::write("Clip " + cut.id + ": exact compatibility conversion using the " +
                exact_encode::video_encoder_name() + " (source " + vcodec.value_or("unknown") +
                ")");
  tool_runtime::Command exact{tool_runtime::tool("ffmpeg").string(), {}};
  // The seek and any hardware decode arguments must come before the first -i to apply to the video
  // input.
  exact.add({"-nostdin", "-y", "-v", "error", "-ss", at.video_seek});
  exact.add(exact_encode::hardware_decode_args());
  exact.add({"-threads", "2", "-i", video_file.string(), "-ss", at.audio_seek, "-threads", "2",
             "-i", audio_file.string(), "-t", at.duration, "-map", "0:v:0", "-map", "1:a:0"});
  exact.add(exact_encode::video_encoder_args());
  exact.add({"-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", output.string()});
  // Unlike a failed copy, a failed conversion ends the download with ffmpeg's error.
  if (auto ran = job_tools::run_ffmpeg_progress(exact, duration_ms, stages); !ran) {
    return process_fail(ran.error());
  }
  auto probe = checked_probe(output);
  if (!probe) return process_fail(probe.error());
  // Output shorter than long_enough allows for d counts as incomplete.
  if (!long_enough(d, *probe->duration))
    return process_fail(ProcessError::failed("Incomplete fast-path output"));
  // The result is labelled INDEXED if either track came from webm, otherwise SIDX; the label
  // appears in the log and in FastResult.method.
  const char* label = text_is(*tracks.video, "ext", "webm") || text_is(*tracks.audio, "ext", "webm")
                          ? "RANGE-INDEXED-EXACT"
                          : "RANGE-SIDX-EXACT";
  logger::write("Clip " + cut.id + ": " + label + " completed; transferred " +
                logger::bytes(bytes) + " in " + logger::elapsed(download_ms));
  return FastResult{output, label, bytes, download_ms, std::move(*probe)};
}

}  // namespace

// Walks requested_formats in order and stops at the first audio-only format that is mp4a.* in m4a
// or mp4, or Opus in webm. If that format is not fetchable, no audio is chosen, even when a later
// one would be.
const json::Value* selected_audio(const json::Value& info) {
  if (!info.is_object()) return nullptr;
  auto requested = info.find("requested_formats");
  if (requested == info.end() || !requested->is_array() || requested->empty()) return nullptr;
  for (const auto& format : *requested) {
    auto acodec = text_at(format, "acodec");
    if (!acodec) continue;
    const bool mp4_audio = acodec->size() >= 5 && acodec->starts_with("mp4a.") &&
                           (text_is(format, "ext", "m4a") || text_is(format, "ext", "mp4"));
    const bool opus_audio = *acodec == "opus" && text_is(format, "ext", "webm");
    if (!(mp4_audio || opus_audio) || !text_is(format, "vcodec", "none")) continue;
    return fetchable(format) ? &format : nullptr;
  }
  return nullptr;
}

// Asks ffprobe only for format=start_time, printed as a bare value, and runs it through
// cancellation::output, whose errors are passed on unchanged.
ProcessResult<double> start_time(const fs::path& file) {
  tool_runtime::Command probe{tool_runtime::tool("ffprobe").string(), {}};
  probe.add({"-v", "error", "-show_entries", "format=start_time", "-of",
             "default=nokey=1:noprint_wrappers=1", file.string()});
  auto output = cancellation::output(probe);
  if (!output) return process_fail(output.error());
  if (!output->status.success())
    return process_fail(ProcessError::failed("Could not read media timestamp"));
  // The output is decoded leniently and trimmed, then must parse whole as a finite number:
  // "0.000000\n" gives 0, while "N/A" or an empty line is an invalid timestamp.
  const std::string decoded = text::decode_lossy(output->out);
  const std::string_view trimmed = text::trim(decoded);
  double value = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || ec != std::errc{} || end != trimmed.data() + trimmed.size() ||
      !std::isfinite(value)) {
    return process_fail(ProcessError::failed("Invalid media timestamp"));
  }
  return value;
}

// Strings shorter than 5 characters cannot hold an accepted prefix. For example, "avc1.640028"
// passes, "av01.0.08M.08" passes only with hardware AV1, and "vp9" never passes.
bool video_passthrough(std::string_view codec, bool hardware_av1) {
  if (codec.size() < 5) return false;
  if (starts_with_any(codec, {"avc1.", "hvc1.", "hev1."})) return true;
  return codec.starts_with("av01.") && hardware_av1;
}

ProcessResult<FastResult> download(const youtube::MediaResolution& resolution,
                                   const models::ClipRange& cut, const fs::path& work_folder,
                                   const ProgressFn& progress) {
  // Unsuitable formats fail before any folder or client is made, with a message describing what
  // was requested.
  auto tracks = choose_tracks(resolution.info);
  if (!tracks) return process_fail(unsupported_format(resolution.info));
  logger::write("Clip " + cut.id + ": fetching only the needed media segments");
  if (auto created = create_folders(work_folder); !created) return process_fail(created.error());
  auto client = media_client();
  if (!client) return process_fail(client.error());

  const fs::path video_file = work_folder / (cut.id + "-range-video.mp4");
  const fs::path audio_file = work_folder / (cut.id + "-range-audio.m4a");
  const fs::path output = work_folder / (cut.id + "-range-exact.mp4");

  // The work runs in a lambda so that every early return still reaches the clean-up below.
  auto result = [&]() -> ProcessResult<FastResult> {
    const auto started = std::chrono::steady_clock::now();
    TwoTrackProgress table(progress, video_height(*tracks->video));
    const Cancellation job = cancellation::current();
    // Both threads start before either is joined, so the two tracks download in parallel.
    TrackRun video, audio;
    start_track(video, job, *client, *tracks->video, cut, video_file, table.slot(0));
    start_track(audio, job, *client, *tracks->audio, cut, audio_file, table.slot(1));
    // Both tracks are joined before either error is examined, so no thread is left running; the
    // video's error wins when both fail.
    auto video_piece = finish_track(video, "Video range worker failed");
    auto audio_piece = finish_track(audio, "Audio range worker failed");
    if (!video_piece) return process_fail(video_piece.error());
    if (!audio_piece) return process_fail(audio_piece.error());
    // Measured to whichever piece finished last. For example, video done at 3.2 s and audio at 2.1
    // s gives 3200 ms.
    const std::uint64_t download_ms = elapsed::millis_between(
        started, std::max(video_piece->downloaded, audio_piece->downloaded));
    return finish_video(*tracks, cut, video_file, audio_file, output,
                        Pieces{std::move(*video_piece), std::move(*audio_piece)}, download_ms,
                        progress);
  }();
  // The track pieces are removed on every path; the output is kept only on success.
  remove_quietly(video_file);
  remove_quietly(audio_file);
  if (!result) remove_quietly(output);
  return result;
}

ProcessResult<FastResult> download_audio(const youtube::MediaResolution& resolution,
                                         const models::ClipRange& cut, const fs::path& work_folder,
                                         const ProgressFn& progress) {
  const json::Value* format = selected_audio(resolution.info);
  // Unlike download, an unsuitable format here gives a fixed message without details of the
  // requested formats.
  if (!format) return process_fail(ProcessError::failed("Unsupported audio fast-path format"));
  if (auto created = create_folders(work_folder); !created) return process_fail(created.error());
  auto client = media_client();
  if (!client) return process_fail(client.error());

  const fs::path track_file = work_folder / (cut.id + "-range-audio.m4a");
  const fs::path output = work_folder / (cut.id + "-range-exact.mp3");
  auto result = [&]() -> ProcessResult<FastResult> {
    const auto started = std::chrono::steady_clock::now();
    // With a single track, done/total maps straight to a percent, and a zero total reports 100.
    // For example, 512 of 2048 bytes gives 25.
    auto sink = [&progress](std::uint64_t done, std::uint64_t total) {
      const auto percent = total == 0 ? 100 : static_cast<Wide>(done) * 100 / total;
      progress(models::JobStage::Downloading,
               static_cast<std::uint8_t>(std::min<Wide>(percent, 100)), total, std::nullopt);
    };
    auto piece = track_piece(*client, *format, cut, track_file, sink);
    if (!piece) return process_fail(piece.error());
    const std::uint64_t bytes = piece->bytes;
    // Taken before the start-time probe, so it covers the download alone.
    const std::uint64_t download_ms = elapsed::millis_since(started);

    auto st = start_time(track_file);
    if (!st) return process_fail(st.error());
    const double s = static_cast<double>(cut.start_ms) / 1000.0;
    auto seek = seek_offset(s, {*st, piece->stream_start});
    if (!seek) return process_fail(ProcessError::failed("Audio segment timestamp mismatch"));
    const double d = cut_seconds(cut.start_ms, cut.end_ms);
    tool_runtime::Command convert{tool_runtime::tool("ffmpeg").string(), {}};
    // -vn drops any video stream, and libmp3lame with -q:a 2 makes a variable-bitrate MP3 of the
    // cut's length.
    convert.add({"-nostdin", "-y", "-v", "error", "-ss", *seek, "-i", track_file.string(), "-t",
                 seconds3(d), "-vn", "-c:a", "libmp3lame", "-q:a", "2", output.string()});
    if (auto ran =
            job_tools::run_ffmpeg_progress(convert, cut_length_ms(cut), stage_only(progress));
        !ran) {
      return process_fail(ran.error());
    }
    auto probe = checked_probe(output);
    if (!probe) return process_fail(probe.error());
    // An MP3 shorter than long_enough allows for d is treated as incomplete, and its file is
    // removed below.
    if (!long_enough(d, *probe->duration))
      return process_fail(ProcessError::failed("Incomplete audio output"));
    const char* label =
        text_is(*format, "ext", "webm") ? "RANGE-INDEXED-AUDIO" : "RANGE-SIDX-AUDIO";
    logger::write("Clip " + cut.id + ": " + label + " completed; transferred " +
                  logger::bytes(bytes) + " in " + logger::elapsed(download_ms));
    return FastResult{output, label, bytes, download_ms, std::move(*probe)};
  }();
  remove_quietly(track_file);
  if (!result) remove_quietly(output);
  return result;
}

}  // namespace processor::fast
