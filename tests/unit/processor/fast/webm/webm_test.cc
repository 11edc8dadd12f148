/*
 * Builds small WebM streams byte by byte and checks the EBML reader. children splits a buffer into
 * elements, and header reads up to the first Cluster and rebuilds the init bytes. index turns the
 * Cues into fragments with byte ranges and millisecond times. make_stream lays out the elements,
 * records the absolute offsets the reader should find, and builds the expected init, so each test
 * compares the reader with the layout. index takes header's answer, a window starting at the Cues,
 * and the stream's total length.
 */
#include "processor/fast/webm/ebml.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/fast_media_bytes.h"

namespace processor::fast::webm {
namespace {

using namespace test_support::fast_bytes;

// The open end time given to the last fragment.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kCluster = 0x1F43B675;

// A cue's time in timecode-scale ticks and the cluster whose position it records.
struct Cue {
  std::uint64_t time = 0;
  std::size_t cluster = 0;  // index into the clusters
};

// A small WebM stream: EBML, Segment (8-byte size), SeekHead, Info, Tracks,
// clusters, and Cues in front of or after the clusters.
struct StreamSpec {
  // Puts the Cues between Tracks and the first Cluster instead of after the last Cluster.
  bool cues_in_front = false;
  // When false, the SeekHead's only entry names an ID other than the Cues', so no Cues position
  // can be found.
  bool seek_to_cues = true;
  bool tracks = true;
  // Empty omits the TimecodeScale element; otherwise it is written in timecode_scale_width bytes.
  std::optional<std::uint64_t> timecode_scale = 1000000;
  int timecode_scale_width = 3;
  std::vector<std::size_t> cluster_sizes = {100, 200, 300};
  std::vector<Cue> cues = {{0, 0}, {2000, 1}, {4000, 2}};
  // Byte width of the Segment's size field, which must be able to state the body size.
  int segment_size_length = 8;
};

// The built bytes and what a reader should report for them: where the Segment body, the Cues and
// each Cluster start, and the init that header should rebuild.
struct Stream {
  Bytes bytes;
  std::uint64_t segment_offset = 0;
  std::uint64_t cues_at = 0;
  std::vector<std::uint64_t> cluster_at;
  Bytes expected_init;
};

// Each cue point stores its time in 2 bytes and its Cluster position, relative to the Segment
// body, in a fixed 8 bytes, so the element's size does not depend on the positions.
Bytes cues_element(const std::vector<Cue>& cues, const std::vector<std::uint64_t>& relative) {
  Bytes points;
  for (const auto& cue : cues) {
    Bytes positions = cat(
        {element(0xF7, uint_payload(1, 1)), element(0xF1, uint_payload(relative[cue.cluster], 8))});
    points = cat({points, element(0xBB, cat({element(0xB3, uint_payload(cue.time, 2)),
                                             element(0xB7, positions)}))});
  }
  return element(0x1C53BB6B, points, 8);
}

Stream make_stream(const StreamSpec& spec) {
  Stream s;
  const Bytes ebml = element(0x1A45DFA3, element(0x4286, uint_payload(1, 1)));
  // The Segment body begins after the EBML header, the 4-byte Segment ID and the size field. Every
  // relative position counts from here.
  s.segment_offset = ebml.size() + 4 + spec.segment_size_length;

  auto seek_head = [&](std::uint64_t cues_relative) {
    Bytes seek_id =
        spec.seek_to_cues ? Bytes{0x1C, 0x53, 0xBB, 0x6B} : Bytes{0x16, 0x54, 0xAE, 0x6B};
    return element(0x114D9B74,
                   cat({element(0x4DBB, cat({element(0x53AB, seek_id),
                                             element(0x53AC, uint_payload(cues_relative, 8))})),
                        element(0xEC, Bytes(3, 0))}));  // Void child is ignored
  };
  Bytes info_payload = element(0x4489, uint_payload(0x40, 1));  // Duration-ish filler
  if (spec.timecode_scale) {
    info_payload =
        cat({element(0x2AD7B1, uint_payload(*spec.timecode_scale, spec.timecode_scale_width)),
             info_payload});
  }
  const Bytes info = element(0x1549A966, info_payload);
  const Bytes tracks = spec.tracks ? element(0x1654AE6B, element(0xAE, Bytes(10, 7))) : Bytes{};

  std::vector<Bytes> clusters;
  for (std::size_t size : spec.cluster_sizes)
    clusters.push_back(element(kCluster, Bytes(size, 1), 8));

  // Sizes come from throwaway builds with zero positions. The fixed 8-byte widths make them equal
  // to the final builds, so offsets can be laid out before the real positions are known.
  const std::size_t seek_head_size = seek_head(0).size();
  const std::size_t cues_size =
      cues_element(spec.cues, std::vector<std::uint64_t>(clusters.size())).size();
  // Layout order: SeekHead, Info, Tracks, the Cues if in front, the Clusters, then the Cues if at
  // the end.
  std::uint64_t at = s.segment_offset + seek_head_size + info.size() + tracks.size();
  std::uint64_t cues_at = 0;
  if (spec.cues_in_front) {
    cues_at = at;
    at += cues_size;
  }
  std::vector<std::uint64_t> relative;
  for (const auto& cluster : clusters) {
    s.cluster_at.push_back(at);
    relative.push_back(at - s.segment_offset);
    at += cluster.size();
  }
  if (!spec.cues_in_front) cues_at = at;
  s.cues_at = cues_at;

  const Bytes cues = cues_element(spec.cues, relative);
  Bytes body = cat({seek_head(cues_at - s.segment_offset), info, tracks});
  if (spec.cues_in_front) body = cat({body, cues});
  for (const auto& cluster : clusters) body = cat({body, cluster});
  if (!spec.cues_in_front) body = cat({body, cues});

  const Bytes segment_head =
      cat({ebml_id(0x18538067), ebml_size(body.size(), spec.segment_size_length)});
  s.bytes = cat({ebml, segment_head, body});
  // The init writes the Segment size as unknown, meaning the length marker bit followed by all
  // ones. With 8 bytes that is 01 FF FF FF FF FF FF FF, and with 1 byte it is FF. The SeekHead,
  // Cues and Clusters are dropped from it.
  Bytes unstated(spec.segment_size_length, 0xFF);
  unstated[0] = static_cast<std::uint8_t>(0xFF >> (spec.segment_size_length - 1));
  s.expected_init = cat({ebml, ebml_id(0x18538067), unstated, info, tracks});
  return s;
}

// The stream's tail from an absolute offset, used as the window handed to index.
std::span<const std::uint8_t> from(const Bytes& bytes, std::uint64_t at) {
  return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(at));
}

// children must consume the buffer exactly. An empty buffer gives an empty list, and one byte
// short gives none.
TEST(WebmChildren, SplitsExactlyOrAnswersNone) {
  EXPECT_EQ(children({})->size(), 0u);
  const Bytes two = cat({element(0xB3, uint_payload(5, 1)), element(0x4DBB, Bytes(3, 9))});
  auto list = children(two);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, 0xB3u);
  EXPECT_EQ((*list)[1].id, 0x4DBBu);
  EXPECT_EQ((*list)[1].payload.size(), 3u);

  Bytes cut = two;
  cut.pop_back();
  EXPECT_FALSE(children(cut));
  EXPECT_FALSE(children(Bytes{0x0F, 0x81, 0x00}));  // ID longer than 4 bytes
  EXPECT_FALSE(children(Bytes{0xB3, 0x00}));        // size with a zero first byte
}

// A 1-byte and an 8-byte Segment size field must both give the laid-out offsets and make_stream's
// init.
TEST(WebmHeader, ReadsHeadAndBuildsInit) {
  for (int length : {1, 8}) {
    StreamSpec spec;
    spec.segment_size_length = length;
    // Smaller Clusters keep the body within what a 1-byte size can state.
    if (length == 1) spec.cluster_sizes = {10, 10, 10};  // fits a 1-byte Segment size
    const Stream s = make_stream(spec);
    auto head = header(s.bytes);
    ASSERT_TRUE(head) << length;
    EXPECT_EQ(head->segment_offset, s.segment_offset);
    EXPECT_EQ(head->cues_position, s.cues_at);
    EXPECT_EQ(head->first_cluster, s.cluster_at[0]);
    EXPECT_EQ(head->timecode_scale, 1000000u);
    EXPECT_EQ(head->init, s.expected_init);
  }
  const Stream eight = make_stream({});
  auto head = header(eight.bytes);
  // The Segment size field sits just before the Segment body, 8 bytes wide in this stream.
  const std::size_t size_at = eight.segment_offset - 8;
  EXPECT_EQ(Bytes(head->init.begin() + size_at, head->init.begin() + size_at + 8),
            (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// header needs only the first Cluster's 4-byte ID and 8-byte size, not its body.
TEST(WebmHeader, ClusterBodyNeedNotBeInTheData) {
  const Stream s = make_stream({});
  Bytes head_only(
      s.bytes.begin(),
      s.bytes.begin() + static_cast<std::ptrdiff_t>(s.cluster_at[0] + 12));  // ID and size only
  EXPECT_TRUE(header(head_only));
}

// A missing TimecodeScale falls back to 1,000,000. Zero gives none, and a value written in 9
// bytes, wider than 64 bits, also gives none.
TEST(WebmHeader, TimecodeScaleRules) {
  StreamSpec none;
  none.timecode_scale.reset();
  EXPECT_EQ(header(make_stream(none).bytes)->timecode_scale, 1000000u);
  StreamSpec custom;
  custom.timecode_scale = 500000;
  EXPECT_EQ(header(make_stream(custom).bytes)->timecode_scale, 500000u);
  StreamSpec zero;
  zero.timecode_scale = 0;
  EXPECT_FALSE(header(make_stream(zero).bytes));
  StreamSpec too_wide;
  too_wide.timecode_scale_width = 9;
  EXPECT_FALSE(header(make_stream(too_wide).bytes));
}

// Header gives none in each of these cases: no SeekHead entry for the Cues, no Tracks, data ending
// before any Cluster, or a damaged first byte of the EBML ID.
TEST(WebmHeader, MissingPiecesAnswerNone) {
  StreamSpec no_seek;
  no_seek.seek_to_cues = false;
  EXPECT_FALSE(header(make_stream(no_seek).bytes));
  StreamSpec no_tracks;
  no_tracks.tracks = false;
  EXPECT_FALSE(header(make_stream(no_tracks).bytes));
  const Stream s = make_stream({});
  Bytes before_cluster(s.bytes.begin(),
                       s.bytes.begin() + static_cast<std::ptrdiff_t>(s.cluster_at[0]));
  EXPECT_FALSE(header(before_cluster));  // no Cluster met
  Bytes not_ebml = s.bytes;
  not_ebml[0] = 0x1B;
  EXPECT_FALSE(header(not_ebml));
}

// Each fragment runs from its cue's Cluster to one byte before the next cue's Cluster. The last
// one stops just before the Cues and has an open end time.
TEST(WebmIndex, CuesAtTheEndStopBeforeTheCues) {
  const Stream s = make_stream({});
  auto head = header(s.bytes);
  ASSERT_TRUE(head);
  auto cues = index(*head, from(s.bytes, s.cues_at), s.bytes.size());
  ASSERT_TRUE(cues);
  EXPECT_EQ(cues->init_length, head->init.size());
  ASSERT_EQ(cues->fragments.size(), 3u);
  EXPECT_EQ(cues->fragments[0].start_byte, s.cluster_at[0]);
  EXPECT_EQ(cues->fragments[0].end_byte, s.cluster_at[1] - 1);
  EXPECT_EQ(cues->fragments[0].end_ms, 2000u);
  EXPECT_EQ(cues->fragments[2].start_byte, s.cluster_at[2]);
  EXPECT_EQ(cues->fragments[2].end_byte, s.cues_at - 1);
  EXPECT_EQ(cues->fragments[2].start_ms, 4000u);
  EXPECT_EQ(cues->fragments[2].end_ms, kMax);
}

// With the Cues in front, the last fragment ends at the stream's final byte, which is why index
// needs the total length.
TEST(WebmIndex, CuesInFrontRunToTheEnd) {
  StreamSpec spec;
  spec.cues_in_front = true;
  const Stream s = make_stream(spec);
  auto head = header(s.bytes);
  ASSERT_TRUE(head);
  auto cues = index(*head, from(s.bytes, s.cues_at), s.bytes.size());
  ASSERT_TRUE(cues);
  EXPECT_EQ(cues->fragments.back().end_byte, s.bytes.size() - 1);
}

// Milliseconds are ticks times the scale over 1,000,000: 2000 ticks at 500,000 give 1000 ms.
TEST(WebmIndex, TimesScaleToMilliseconds) {
  StreamSpec spec;
  spec.timecode_scale = 500000;  // half-millisecond ticks
  const Stream s = make_stream(spec);
  auto head = header(s.bytes);
  auto cues = index(*head, from(s.bytes, s.cues_at), s.bytes.size());
  ASSERT_TRUE(cues);
  EXPECT_EQ(cues->fragments[1].start_ms, 1000u);
}

struct IndexNoneCase {
  const char* name;
  std::vector<Cue> cues;
};

class WebmIndexNone : public testing::TestWithParam<IndexNoneCase> {};

// Each case swaps in its own cues: equal times, equal positions, times going backward, or no cue
// points at all leave no usable index.
TEST_P(WebmIndexNone, AnswersNone) {
  StreamSpec spec;
  spec.cues = GetParam().cues;
  const Stream s = make_stream(spec);
  auto head = header(s.bytes);
  ASSERT_TRUE(head);
  EXPECT_FALSE(index(*head, from(s.bytes, s.cues_at), s.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WebmIndexNone,
                         testing::Values(IndexNoneCase{"same_time", {{0, 0}, {0, 1}}},
                                         IndexNoneCase{"same_position", {{0, 0}, {100, 0}}},
                                         IndexNoneCase{"time_goes_back", {{500, 0}, {100, 1}}},
                                         IndexNoneCase{"no_cue_points", {}}),
                         [](const auto& info) { return info.param.name; });

TEST(WebmIndex, RejectsPositionsOutsideTheClusters) {
  const Stream s = make_stream({});
  auto head = header(s.bytes);
  ASSERT_TRUE(head);
  WebmHeader later = *head;
  // With first_cluster moved to the second Cluster, the first cue points before any Cluster, so
  // index refuses.
  later.first_cluster = s.cluster_at[1];  // the first cue now points before it
  EXPECT_FALSE(index(later, from(s.bytes, s.cues_at), s.bytes.size()));
  // With the Cues in front, a stream that ends at the last cluster's start has
  // that cue at its end.
  StreamSpec front;
  front.cues_in_front = true;
  const Stream f = make_stream(front);
  auto front_head = header(f.bytes);
  ASSERT_TRUE(front_head);
  // A stream two bytes past the last Cluster's start is the shortest accepted here, so the last
  // piece must span at least two bytes.
  EXPECT_TRUE(index(*front_head, from(f.bytes, f.cues_at), f.cluster_at[2] + 2));
  EXPECT_FALSE(index(*front_head, from(f.bytes, f.cues_at), f.cluster_at[2]));
  EXPECT_FALSE(
      index(*front_head, from(f.bytes, f.cues_at), f.cluster_at[2] + 1));  // 1-byte last piece
  // The Cues position itself must lie inside the stream.
  EXPECT_FALSE(index(*head, from(s.bytes, s.cues_at), s.cues_at));
  // The window must start with the Cues and hold them whole.
  EXPECT_FALSE(index(*head, from(s.bytes, s.cues_at - 1), s.bytes.size()));
  // One byte short, the window no longer holds the whole Cues element.
  Bytes short_window(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.cues_at), s.bytes.end() - 1);
  EXPECT_FALSE(index(*head, short_window, s.bytes.size()));
}

}  // namespace
}  // namespace processor::fast::webm
