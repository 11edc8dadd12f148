/*
 * Feeds parse_sidx MP4 bytes built by the fast_media_bytes helpers and checks the fragment index
 * it derives from the segment index box. It checks byte ranges, millisecond times, and the init
 * length before the box. It also checks the malformed inputs that must give no index. parse wraps
 * the call so every case reads alike.
 */
#include "processor/fast/sidx.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/fast_media_bytes.h"

namespace processor::fast {
namespace {

using namespace test_support::fast_bytes;

// These fixed boxes go in front of the index box, so the expected init length is the size of
// whichever of them precede it.
const Bytes kFtyp = box("ftyp", Bytes(16, 'a'));
const Bytes kMoov = box("moov", Bytes(40, 'm'));

std::optional<SidxIndex> parse(const Bytes& data) {
  return parse_sidx(data);
}

TEST(ParseSidx, ContiguousFragmentsAfterTheBoxAndInitLength) {
  // Each reference is a byte size and a duration in timescale ticks. With timescale 1000,
  // durations 2000 and 3000 become 0-2000 ms and 2000-5000 ms.
  const Bytes s = sidx(0, 1000, 0, 0, {{100, 2000}, {50, 3000}});
  const Bytes data = cat({kFtyp, kMoov, s});
  auto index = parse(data);
  ASSERT_TRUE(index);
  const std::uint64_t head = kFtyp.size() + kMoov.size();
  EXPECT_EQ(index->init_length, head);
  // Fragments begin right after the index box, plus its first offset (0 here), and follow one
  // another without gaps.
  const std::uint64_t first = head + s.size();
  ASSERT_EQ(index->fragments.size(), 2u);
  EXPECT_EQ(index->fragments[0].start_byte, first);
  EXPECT_EQ(index->fragments[0].end_byte, first + 99);
  EXPECT_EQ(index->fragments[0].start_ms, 0u);
  EXPECT_EQ(index->fragments[0].end_ms, 2000u);
  EXPECT_EQ(index->fragments[1].start_byte, first + 100);
  EXPECT_EQ(index->fragments[1].end_byte, first + 149);
  EXPECT_EQ(index->fragments[1].end_ms, 5000u);
}

TEST(ParseSidx, VersionsZeroAndOneAgree) {
  // Timescale 90000 with earliest time 9000 gives a 100 ms start, and a 90000-tick duration adds
  // 1000 ms, so the first fragment spans 100-1100 ms. Version 1 writes its time and offset fields
  // in 8 bytes rather than 4.
  const std::vector<SidxRef> refs = {{4000, 90000}, {5000, 45000}};
  auto v0 = parse(cat({kFtyp, sidx(0, 90000, 9000, 7, refs)}));
  auto v1 = parse(cat({kFtyp, sidx(1, 90000, 9000, 7, refs)}));
  ASSERT_TRUE(v0);
  ASSERT_TRUE(v1);
  ASSERT_EQ(v0->fragments.size(), v1->fragments.size());
  // The boxes differ in size, so byte offsets shift by the size difference.
  const std::uint64_t shift = 8;
  for (std::size_t i = 0; i < v0->fragments.size(); ++i) {
    EXPECT_EQ(v0->fragments[i].start_ms, v1->fragments[i].start_ms);
    EXPECT_EQ(v0->fragments[i].end_ms, v1->fragments[i].end_ms);
    EXPECT_EQ(v0->fragments[i].start_byte + shift, v1->fragments[i].start_byte);
  }
  EXPECT_EQ(v0->fragments[0].start_ms, 100u);
  EXPECT_EQ(v0->fragments[0].end_ms, 1100u);
}

TEST(ParseSidx, FirstOffsetMovesTheFirstFragment) {
  // A first offset of 500 puts the first fragment 500 bytes past the end of the box.
  const Bytes s = sidx(0, 1000, 0, 500, {{10, 1}});
  auto index = parse(cat({kFtyp, s}));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->fragments[0].start_byte, kFtyp.size() + s.size() + 500);
}

// max/10 ticks times 1000 would overflow, so the product is held at the largest value and then
// divided by the timescale 1000, giving max/1000.
TEST(ParseSidx, HugeTimesSaturateBeforeDividing) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() / 10;
  auto index = parse(cat({kFtyp, sidx(1, 1000, big, 0, {{10, 1}})}));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->fragments[0].start_ms, std::numeric_limits<std::uint64_t>::max() / 1000);
}

struct NoneCase {
  const char* name;
  Bytes data;
};

class ParseSidxNone : public testing::TestWithParam<NoneCase> {};

TEST_P(ParseSidxNone, AnswersNone) {
  EXPECT_FALSE(parse(GetParam().data));
}

// A box whose 32-bit size is 1 carries its real size, 24 here, in the next 8 bytes. The parser
// gives up rather than step over such a box to reach the index.
Bytes with_size_one_box() {
  Bytes big = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  put_be(big, 24, 8);
  return cat({kFtyp, big, Bytes(8, 0), sidx(0, 1000, 0, 0, {{10, 10}})});
}

Bytes truncated_references() {
  Bytes s = sidx(0, 1000, 0, 0, {{10, 10}, {10, 10}});
  // Dropping the last 12-byte reference while the count still says two leaves the reference list
  // running past the box.
  s.resize(s.size() - 12);
  s[3] = static_cast<std::uint8_t>(s.size());  // box claims only what is there
  return cat({kFtyp, s});
}

// Each case must give no index. The cases are version 2, a zero timescale, no references, a
// reference to another index box, a zero-size reference, and a zero duration. They also include
// data cut inside moov, size-one and size-zero boxes, and an offset or start time at the top of
// the 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSidxNone,
    testing::Values(
        NoneCase{"empty", {}}, NoneCase{"no_sidx", cat({kFtyp, kMoov})},
        NoneCase{"version2", cat({kFtyp, sidx(2, 1000, 0, 0, {{10, 10}})})},
        NoneCase{"timescale0", cat({kFtyp, sidx(0, 0, 0, 0, {{10, 10}})})},
        NoneCase{"no_references", cat({kFtyp, sidx(0, 1000, 0, 0, {})})},
        NoneCase{"reference_to_sidx_last",
                 cat({kFtyp, sidx(0, 1000, 0, 0, {{10, 10}, {10, 10, true}})})},
        NoneCase{"zero_reference_word", cat({kFtyp, sidx(0, 1000, 0, 0, {{10, 10}, {0, 10}})})},
        NoneCase{"zero_duration", cat({kFtyp, sidx(0, 1000, 0, 0, {{10, 0}})})},
        NoneCase{"moov_longer_than_probe",
                 [] {
                   Bytes d = cat({kFtyp, box("moov", Bytes(1000, 0)), sidx(0, 1, 0, 0, {{1, 1}})});
                   d.resize(kFtyp.size() + 500);
                   return d;
                 }()},
        NoneCase{"box_of_size_one_before_sidx", with_size_one_box()},
        NoneCase{"box_of_size_zero", cat({kFtyp, Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}})},
        NoneCase{"references_past_box", truncated_references()},
        NoneCase{"offset_overflow",
                 cat({kFtyp, sidx(1, 1000, 0, std::numeric_limits<std::uint64_t>::max() - 5,
                                  {{10, 10}})})},
        NoneCase{"time_overflow", cat({kFtyp, sidx(1, 1000, std::numeric_limits<std::uint64_t>::max(),
                                                   0, {{10, 10}})})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace processor::fast
