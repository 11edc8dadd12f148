/*
 * Exercises track(). For a cut in a format description, it probes the stream, reads its sidx or
 * WebM cues index, writes the init segment and the fragments around the cut into one output file,
 * reports progress, and returns the bytes it requested. Expected spans come from the same index
 * readers plus a six-second margin on each side of the cut. The fixture MediaServer records every
 * ranged request, so tests can check which bytes were asked for, in what chunks and how many at
 * once. Synthetic streams built with the fast_bytes helpers pin chunk sizes, probe widths and cues
 * windows to exact numbers.
 */
#include "processor/fast/track.h"

#include <gtest/gtest.h>

#include "media_files.h"
#include "media_server.h"
#include "processor/fast/sidx.h"
#include "processor/fast/webm/ebml.h"
#include "tests/support/fast_media_bytes.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace processor::fast {
namespace {

using fast_fixture::Fault;
using fast_fixture::MediaServer;
using Bytes = std::vector<std::uint8_t>;

// Views the string's bytes as unsigned without copying; the view is valid only while the string
// lives.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Expected {
  std::uint64_t init_length = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The fragments around a cut, read with the index readers.
Expected expected_span(const std::string& stream, bool webm_stream, const models::ClipRange& cut) {
  std::vector<Fragment> fragments;
  Expected out;
  // WebM cues are read from their position to the end of the stream; a sidx is read from at most
  // the first 256 KiB.
  if (webm_stream) {
    auto head = webm::header(as_bytes(stream).first(65536));
    auto cues = webm::index(*head, as_bytes(stream).subspan(head->cues_position), stream.size());
    fragments = cues->fragments;
    out.init_length = head->init.size();
  } else {
    auto index = parse_sidx(as_bytes(stream).first(std::min<std::size_t>(stream.size(), 262144)));
    fragments = index->fragments;
    out.init_length = index->init_length;
  }
  // Widens the cut by 6,000 ms each way; for 30,500 to 33,200 the bounds are 24,500 and 39,200.
  // The first fragment ending after the lower bound gives the first byte. The last fragment
  // starting before the upper bound gives the last byte.
  const std::uint64_t lo = cut.start_ms - 6000;
  const std::uint64_t hi = cut.end_ms + 6000;
  bool found = false;
  for (const auto& f : fragments) {
    if (!found && f.end_ms > lo) {
      out.first = f.start_byte;
      found = true;
    }
    if (f.start_ms < hi) out.last = f.end_byte;
  }
  return out;
}

class TrackTest : public testing::Test {
 protected:
  TrackTest()
      : server_(dir_.path()),
        resolve_("MIVRA_MEDIA_RESOLVE", server_.resolve_list().c_str()),
        ca_("MIVRA_TEST_CA", server_.ca_file().c_str()) {}

  // Builds a format record in the shape track() reads. filesize is null, so the source length is
  // given, if at all, only by the clen parameter added when length_in_link is true.
  json::Value format(const std::string& path, const std::string& ext, const std::string& vcodec,
                     bool length_in_link = true) {
    std::string link = server_.link(path) + "?itag=1";
    if (length_in_link) link += "&clen=" + std::to_string(server_.bytes_of(path).size());
    return {{"url", link},
            {"ext", ext},
            {"vcodec", vcodec},
            {"filesize", nullptr},
            {"http_headers", {{"User-Agent", "Fixture/1.0"}}}};
  }

  // Clears earlier reports first, so reports_ holds only this run's (done, total) pairs.
  ProcessResult<std::uint64_t> run(const json::Value& f, const models::ClipRange& cut) {
    auto client = media_client();
    EXPECT_TRUE(client);
    reports_.clear();
    return track(*client, f, cut, output_, [this](std::uint64_t done, std::uint64_t total) {
      reports_.emplace_back(done, total);
    });
  }

  test_support::TempDir dir_;
  MediaServer server_;
  test_support::ScopedEnv resolve_, ca_;
  // Declared after dir_, so dir_ already exists when this default path is formed. A test may point
  // it elsewhere before calling run.
  std::filesystem::path output_ = dir_.path() / "piece";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
};

struct Container {
  const char* name;
  // Pointer to the MediaSet member that holds this container's stream, applied with .* to the
  // shared media set.
  std::string fast_fixture::MediaSet::*stream;
  const char* ext;
  const char* vcodec;
  friend void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }
};

class TrackContainers : public TrackTest, public testing::WithParamInterface<Container> {};

TEST_P(TrackContainers, FetchesOnlyTheFragmentsAroundTheCut) {
  const std::string& stream = fast_fixture::media_set().*GetParam().stream;
  server_.add("/s", stream);
  const bool webm_stream = std::string(GetParam().ext) == "webm";
  const models::ClipRange cut{.id = "c1", .start_ms = 30'500, .end_ms = 33'200};
  const Expected want = expected_span(stream, webm_stream, cut);

  auto fetched = run(format("/s", GetParam().ext, GetParam().vcodec), cut);
  ASSERT_TRUE(fetched) << fetched.error().display();

  // The file is the init segment and the chosen span, byte for byte.
  const std::string file = fast_fixture::read_bytes(output_);
  const std::uint64_t span = want.last - want.first + 1;
  ASSERT_EQ(file.size(), want.init_length + span);
  EXPECT_EQ(file.substr(want.init_length), stream.substr(want.first, span));
  // The init bytes are compared with the source only for MP4, where they are the stream's own
  // first init_length bytes.
  if (!webm_stream) {
    EXPECT_EQ(file.substr(0, want.init_length), stream.substr(0, want.init_length));
  }

  // Only the probe, the index windows and the span were asked for.
  std::uint64_t asked = 0;
  // Sums every requested byte, the probe and index windows included. Requests that start inside
  // the span must follow one another with no gap or overlap and end exactly at its last byte. The
  // sum must equal track()'s result, so that result counts bytes requested, not bytes written.
  std::uint64_t next_chunk = want.first;
  for (const auto& hit : server_.hits("/s")) {
    asked += hit.end - hit.start + 1;
    if (hit.start >= want.first && hit.start <= want.last) {
      EXPECT_EQ(hit.start, next_chunk);
      next_chunk = hit.end + 1;
    }
  }
  EXPECT_EQ(next_chunk, want.last + 1);
  EXPECT_EQ(*fetched, asked);
  EXPECT_LT(*fetched, stream.size() / 2);
  EXPECT_LE(server_.max_concurrency("/s"), 2);

  // The last progress report must show completion, and its total must equal the bytes requested.
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().first, reports_.back().second);
  EXPECT_EQ(reports_.back().second, *fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Media, TrackContainers,
    testing::Values(
        Container{"h264_sidx", &fast_fixture::MediaSet::video_mp4, "mp4", "avc1.4d401f"},
        Container{"h264_bframes", &fast_fixture::MediaSet::video_mp4_bframes, "mp4", "avc1.64001f"},
        Container{"aac_sidx", &fast_fixture::MediaSet::audio_m4a, "m4a", "none"},
        Container{"vp9_cues_at_end", &fast_fixture::MediaSet::video_webm, "webm", "vp9"},
        Container{"vp9_cues_in_front", &fast_fixture::MediaSet::video_webm_cues_front, "webm",
                  "vp9"},
        Container{"opus", &fast_fixture::MediaSet::audio_webm, "webm", "none"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TrackTest, PerSegmentIndexDoesNotReachTheCut) {
  server_.add("/s", fast_fixture::media_set().video_mp4_per_segment_sidx);
  // The index read from this stream does not reach 30 s, so track() fails without leaving an
  // output file behind.
  auto result = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 30'000, .end_ms = 31'000});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Cut is outside source segments");
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(TrackTest, WebmWithoutLengthFailsAfterItsHeader) {
  server_.add("/s", fast_fixture::media_set().video_webm);
  // With no clen and a null filesize the WebM length is unknown. The single hit shows the failure
  // comes right after the probe, before any cues window.
  auto result =
      run(format("/s", "webm", "vp9", false), {.id = "c", .start_ms = 1000, .end_ms = 2000});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Missing WebM source length");
  EXPECT_EQ(server_.hits("/s").size(), 1u);
}

TEST_F(TrackTest, UnreadableCuesAtTheEndFailAfterOneWindow) {
  std::string stream = fast_fixture::media_set().video_webm;
  auto head = webm::header(as_bytes(stream).first(65536));
  ASSERT_TRUE(head);
  // Overwriting the first byte at the cues position leaves an element the reader rejects. Two hits
  // show track() gives up after the first window instead of trying wider ones.
  stream[head->cues_position] = 0x1B;  // no longer a Cues element
  server_.add("/s", stream);
  auto result = run(format("/s", "webm", "vp9"), {.id = "c", .start_ms = 1000, .end_ms = 2000});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "No supported WebM cues index within 1 MB");
  EXPECT_EQ(server_.hits("/s").size(), 2u);  // the probe and one window
}

TEST_F(TrackTest, MissingLinkFailsAtOnce) {
  auto client = media_client();
  // A format without url fails at once with a fixed message.
  auto result = track(*client, json::Value{{"ext", "mp4"}}, {.id = "c", .start_ms = 0, .end_ms = 1},
                      output_, [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Missing media URL");
}

TEST_F(TrackTest, FullDiskStopsThePieceAsALackOfSpace) {
  server_.add("/s", fast_fixture::media_set().video_mp4);
  // A 16 KiB disk cannot hold the piece. The write fails with ENOSPC, which the error keeps as its
  // OS error and flags as a lack of space.
  test_support::SmallDisk disk(16 * 1024);
  ASSERT_EQ(disk.error(), "");
  output_ = disk / "piece";
  auto result = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 30'500, .end_ms = 33'200});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), ENOSPC) << result.error().display();
  EXPECT_TRUE(result.error().lacks_space());
}

using namespace test_support::fast_bytes;

// A synthetic stream: ftyp, an optional filler box, a sidx with the given
// references, then that many media bytes.
std::string synthetic_mp4(const std::vector<SidxRef>& refs, std::size_t filler,
                          std::size_t media_bytes) {
  // The ftyp box is 8 header bytes plus a 16-byte payload, 24 in all, which is the init length the
  // tests below expect. The sidx follows it and is not part of the init.
  Bytes head = box("ftyp", Bytes(16, 'f'));
  if (filler) head = cat({head, box("free", Bytes(filler, 0))});
  head = cat({head, sidx(0, 1000, 0, 0, refs)});
  std::string out(head.begin(), head.end());
  for (std::size_t i = 0; i < media_bytes; ++i) out += static_cast<char>(i * 7);
  return out;
}

TEST_F(TrackTest, LargeSpanGoesInChunksOfFourMillionTwoAtATime) {
  // The cut 0 to 500 ms, widened by 6 s, also reaches the second fragment. The span is therefore
  // all 9,000,100 media bytes, split into 4,000,000, 4,000,000 and 1,000,100. The first two
  // lengths are sorted because those chunks are in flight together and may be logged in either
  // order.
  const std::string stream = synthetic_mp4({{9'000'000, 1000}, {100, 1000}}, 0, 9'000'100);
  server_.add("/s", stream);
  auto fetched = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 0, .end_ms = 500});
  ASSERT_TRUE(fetched) << fetched.error().display();
  const auto hits = server_.hits("/s");
  // The probe, then both fragments (the second lies within the margin) in three chunks.
  ASSERT_EQ(hits.size(), 4u);
  std::vector<std::uint64_t> lengths;
  for (std::size_t i = 1; i < hits.size(); ++i) lengths.push_back(hits[i].end - hits[i].start + 1);
  std::sort(lengths.begin(), lengths.begin() + 2);
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{4'000'000, 4'000'000, 1'000'100}));
  EXPECT_LE(server_.max_concurrency("/s"), 2);
  // The init segment (ftyp, 24 bytes) and the media bytes; the sidx box is not copied.
  EXPECT_EQ(fast_fixture::read_bytes(output_),
            stream.substr(0, 24) + stream.substr(stream.size() - 9'000'100));
}

TEST_F(TrackTest, TwoChunksOfOneTrackAreInFlightTogether) {
  const std::string stream = synthetic_mp4({{9'000'000, 1000}, {100, 1000}}, 0, 9'000'100);
  server_.add("/s", stream);
  // The probe passes; each chunk of the first group waits for its partner.
  server_.fail_next("/s", Fault::none());
  // fail_next queues faults in order: none for the probe, then meet(2) for the next two requests.
  // Each of those two waits for the other, so the fetch succeeds only if both are requested
  // together.
  server_.fail_next("/s", Fault::meet(2), 2);
  auto fetched = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 0, .end_ms = 500});
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(server_.max_concurrency("/s"), 2);
  const auto hits = server_.hits("/s");
  ASSERT_EQ(hits.size(), 4u);
  // The third chunk is asked for only once the first two have arrived.
  EXPECT_EQ(hits[3].start, 8'000'000u + (stream.size() - 9'000'100));
}

TEST_F(TrackTest, IndexBehindALongMovieBoxIsReadFromTheLargerProbe) {
  // A 70,000-byte free box pushes the sidx past the first 64 KiB probe. A second, 256 KiB probe
  // follows, clamped to the stream's end, and the third request is the 2,000-byte span. The result
  // counts every requested byte: 65,536, plus the whole stream, plus 2,000.
  const std::string stream = synthetic_mp4({{1000, 1000}, {1000, 1000}}, 70'000, 2000);
  server_.add("/s", stream);
  auto fetched = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 0, .end_ms = 500});
  ASSERT_TRUE(fetched) << fetched.error().display();
  const auto hits = server_.hits("/s");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].end, 65'535u);
  EXPECT_EQ(hits[1].end, stream.size() - 1);  // the stream is shorter than 256 KiB
  EXPECT_EQ(*fetched, 65'536 + stream.size() + 2000);
}

TEST_F(TrackTest, IndexThatPointsPastTheEndFailsWithTheServersAnswer) {
  // The sidx claims fragments the server does not have.
  server_.add("/s", synthetic_mp4({{1000, 1000}, {5000, 1000}}, 0, 1000));
  auto result = run(format("/s", "mp4", "avc1", false), {.id = "c", .start_ms = 0, .end_ms = 1500});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Incomplete media range");
}

TEST_F(TrackTest, FailedChunkEndsTheTrack) {
  const std::string stream = synthetic_mp4({{9'000'000, 1000}}, 0, 9'000'000);
  server_.add("/s", stream);
  // Every request to /s, the probe included, is answered 403, which is not retried, so the track
  // ends with that status.
  server_.fail_always("/s", Fault::status_code(403));
  auto result = run(format("/s", "mp4", "avc1"), {.id = "c", .start_ms = 0, .end_ms = 500});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Media range HTTP 403");
}

}  // namespace
}  // namespace processor::fast

namespace processor::fast {
namespace {

using namespace test_support::fast_bytes;

// A WebM whose Cues (about 270 KiB) only fit the third, 1 MiB window.
TEST_F(TrackTest, LargeCuesAreReadFromTheWidestWindow) {
  // Builds 12,000 cue points, one for each 10-byte fragment of a 120,000-byte Cluster. Cue i has
  // time i * 100 and a cluster position relative to segment_offset, where the segment's payload
  // begins.
  constexpr std::uint64_t kCues = 12'000;
  const Bytes ebml = element(0x1A45DFA3, element(0x4286, uint_payload(1, 1)));
  const Bytes segment_head =
      cat({ebml_id(0x18538067), Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  const std::uint64_t segment_offset = ebml.size() + segment_head.size();
  // The position is always written in eight bytes, so seek_head(0) has the same length as the real
  // seek head. This lets the Cluster be placed before the Cues offset is known.
  auto seek_head = [](std::uint64_t relative) {
    // The seek entry names the same four-byte ID as the element built from points below, so it
    // points the reader at that element.
    return element(0x114D9B74, element(0x4DBB, cat({element(0x53AB, Bytes{0x1C, 0x53, 0xBB, 0x6B}),
                                                    element(0x53AC, uint_payload(relative, 8))})));
  };
  const Bytes tracks = element(0x1654AE6B, element(0xAE, Bytes(8, 1)));
  const std::uint64_t cluster_at = segment_offset + seek_head(0).size() + tracks.size();
  const Bytes cluster = element(0x1F43B675, Bytes(kCues * 10, 2), 8);
  const std::uint64_t cues_at = cluster_at + cluster.size();
  Bytes points;
  for (std::uint64_t i = 0; i < kCues; ++i) {
    const Bytes positions =
        cat({element(0xF7, uint_payload(1, 1)),
             element(0xF1, uint_payload(cluster_at + i * 10 - segment_offset, 8))});
    const Bytes point =
        element(0xBB, cat({element(0xB3, uint_payload(i * 100, 4)), element(0xB7, positions)}));
    points.insert(points.end(), point.begin(), point.end());
  }
  const Bytes cues = element(0x1C53BB6B, points, 8);
  // Guards the premise: the cues must outgrow the 256 KiB window, so only the third window can
  // hold them.
  ASSERT_GT(cues.size(), 262'144u);
  const Bytes stream =
      cat({ebml, segment_head, seek_head(cues_at - segment_offset), tracks, cluster, cues});
  server_.add("/s", std::string(stream.begin(), stream.end()));

  auto fetched =
      run(format("/s", "webm", "vp9"), {.id = "c", .start_ms = 500'000, .end_ms = 502'000});
  ASSERT_TRUE(fetched) << fetched.error().display();
  const auto hits = server_.hits("/s");
  ASSERT_EQ(hits.size(), 5u);  // probe, three cue windows, one chunk
  EXPECT_EQ(hits[1].end - hits[1].start + 1, 65'536u);
  EXPECT_EQ(hits[2].end - hits[2].start + 1, 262'144u);
  EXPECT_EQ(hits[3].end, stream.size() - 1);  // the widest window stops at the end of the stream
  // Fragments 4,940 to 5,079 (494 s to 508 s), ten bytes each.
  EXPECT_EQ(hits[4].start, cluster_at + 4'940 * 10);
  // Widened by 6 s, the cut spans 494,000 to 508,000. Fragment 4,940 is the first whose end,
  // 494,100, passes the lower bound, and 5,079 is the last that starts before the upper bound,
  // hence the end at 5,080 * 10 - 1.
  EXPECT_EQ(hits[4].end, cluster_at + 5'080 * 10 - 1);
}

}  // namespace
}  // namespace processor::fast
