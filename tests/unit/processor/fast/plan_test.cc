// The fast path's arithmetic on the worked rows of its design: which
// fragments a cut needs, how their bytes are split, where the pieces are cut
// and which outputs are kept.
#include "processor/fast/plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace processor::fast {
namespace {

// The largest value, used as an open end time for a last fragment and to check that sums near the
// top do not wrap.
constexpr std::uint64_t kOpen = std::numeric_limits<std::uint64_t>::max();

// Fragments of `ms` milliseconds and 1000 bytes each, back to back.
std::vector<Fragment> even_fragments(int count, std::uint64_t ms) {
  std::vector<Fragment> out;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint64_t>(i);
    // Fragment i covers bytes 1000i to 1000i+999 and times i*ms to (i+1)*ms, so both bytes and
    // times run without gaps.
    out.push_back({n * 1000, n * 1000 + 999, n * ms, (n + 1) * ms});
  }
  return out;
}

// The cases imply a 6,000 ms margin on both sides of the cut. Fragments are chosen from the one
// holding start minus 6,000 through the last that starts before end plus 6,000. The byte span runs
// from the first chosen fragment's start byte to the last one's end byte.
TEST(FastPlan, FragmentsAroundTheCut) {
  const auto five = even_fragments(5, 5000);  // 0-5000 ... 20000-25000
  std::vector<Fragment> open_last = even_fragments(3, 5000);
  // This fragment never ends, so any later cut still lands in it: 30,000 ms gives a low bound of
  // 24,000, inside fragment 2.
  open_last.back().end_ms = kOpen;
  struct Case {
    const char* what;
    const std::vector<Fragment>* fragments;
    std::uint64_t start_ms, end_ms;
    std::optional<std::pair<std::size_t, std::size_t>> chosen;
  };
  // At 16,000 ms the low bound of 10,000 is fragment 1's end, so the choice starts at fragment 2.
  // At 31,001 ms the low bound of 25,001 lies past the last fragment's 25,000 end, so nothing is
  // chosen. An end at kOpen must not wrap when the margin is added.
  const Case cases[] = {
      // lo = 4,000 and hi = 18,000: the first fragment already ends after lo,
      // and 20,000-25,000 starts after hi.
      {"10 s to 12 s", &five, 10'000, 12'000, std::pair<std::size_t, std::size_t>{0, 3}},
      {"at the very start", &five, 0, 500, std::pair<std::size_t, std::size_t>{0, 1}},
      {"margin ends on a fragment edge", &five, 17'000, 19'000,
       std::pair<std::size_t, std::size_t>{2, 4}},
      {"lo on a fragment end is not inside it", &five, 16'000, 16'500,
       std::pair<std::size_t, std::size_t>{2, 4}},
      {"last fragment open-ended", &open_last, 30'000, 31'000,
       std::pair<std::size_t, std::size_t>{2, 2}},
      {"after the last fragment with margin", &five, 31'001, 32'000, std::nullopt},
      {"end near the largest time", &five, 24'000, kOpen,
       std::pair<std::size_t, std::size_t>{3, 4}},
  };
  for (const auto& c : cases) {
    auto chosen = select_fragments(*c.fragments, c.start_ms, c.end_ms);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.what;
    if (!chosen) continue;
    EXPECT_EQ(chosen->first, c.chosen->first) << c.what;
    EXPECT_EQ(chosen->last, c.chosen->second) << c.what;
    EXPECT_EQ(chosen->bytes, (ByteSpan{(*c.fragments)[c.chosen->first].start_byte,
                                       (*c.fragments)[c.chosen->second].end_byte}))
        << c.what;
  }
  // No fragments means no choice.
  EXPECT_FALSE(select_fragments({}, 0, 1000));
  // An index whose bytes run backwards cannot give a span.
  std::vector<Fragment> backwards = {{5000, 5999, 0, 5000}, {0, 999, 5000, 10000}};
  // Cut 4,000-6,000 picks fragment 0, which starts at byte 5000, and fragment 1, which ends at
  // byte 999.
  EXPECT_FALSE(select_fragments(backwards, 4000, 6000));
}

// chunk_plan splits an inclusive byte span into 4,000,000-byte chunks, the last one shorter if
// needed. chunk_groups pairs consecutive chunks as (first index, count), with a lone chunk last
// when the count is odd.
TEST(FastPlan, ChunksOfFourMillionTakenTwoAtATime) {
  struct Case {
    const char* what;
    ByteSpan span;
    std::vector<ByteSpan> chunks;
    std::vector<ChunkGroup> groups;
  };
  // Spans are inclusive, so 10 to 4,000,009 is exactly one chunk and one more byte spills into a
  // one-byte second chunk. A span ending at kOpen must not overflow when the next chunk's start is
  // computed.
  const Case cases[] = {
      {"9,000,000 bytes",
       {0, 8'999'999},
       {{0, 3'999'999}, {4'000'000, 7'999'999}, {8'000'000, 8'999'999}},
       {{0, 2}, {2, 1}}},
      {"one byte", {700, 700}, {{700, 700}}, {{0, 1}}},
      {"exactly one chunk", {10, 4'000'009}, {{10, 4'000'009}}, {{0, 1}}},
      {"one byte over one chunk",
       {10, 4'000'010},
       {{10, 4'000'009}, {4'000'010, 4'000'010}},
       {{0, 2}}},
      {"four chunks",
       {0, 15'999'999},
       {{0, 3'999'999}, {4'000'000, 7'999'999}, {8'000'000, 11'999'999}, {12'000'000, 15'999'999}},
       {{0, 2}, {2, 2}}},
      {"ending at the last possible byte",
       {kOpen - 4'000'000, kOpen},
       {{kOpen - 4'000'000, kOpen - 1}, {kOpen, kOpen}},
       {{0, 2}}},
  };
  for (const auto& c : cases) {
    const auto chunks = chunk_plan(c.span);
    EXPECT_EQ(chunks, c.chunks) << c.what;
    EXPECT_EQ(chunk_groups(chunks.size()), c.groups) << c.what;
  }
  // Zero chunks give no groups.
  EXPECT_TRUE(chunk_groups(0).empty());
}

TEST(FastPlan, SeekOffsetsAndTheTimestampCheck) {
  struct Case {
    const char* what;
    double cut_start;
    PieceStart piece;
    std::optional<std::string> offset;
  };
  const Case cases[] = {
      {"video piece from 8.032", 10.0, {8.032, false}, "1.968"},
      {"audio piece from 9.98", 10.0, {9.98, false}, "0.020"},
      {"piece 60 ms late", 10.0, {10.06, false}, std::nullopt},
      {"piece 40 ms late", 10.0, {10.04, false}, "0.000"},
      {"piece exactly at the cut", 10.0, {10.0, false}, "0.000"},
      {"one and a half seconds", 3.0, {1.5, false}, "1.500"},
      // B-frames delay the first picture; nothing before it is missing.
      {"stream start, cut at 0 s", 0.0, {0.066667, true}, "0.000"},
      {"stream start, cut at 0.5 s", 0.5, {0.066667, true}, "0.433"},
      {"stream start still cut exactly", 10.0, {8.032, true}, "1.968"},
      {"late piece inside the stream", 0.0, {0.066667, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(seek_offset(c.cut_start, c.piece), c.offset) << c.what;
}

// cut_seconds turns a millisecond range into seconds and gives 0 when the end precedes the start.
// seconds3 prints three decimals.
TEST(FastPlan, LengthsAndWhichOutputsAreKept) {
  EXPECT_EQ(seconds3(cut_seconds(30'500, 33'000)), "2.500");
  EXPECT_EQ(seconds3(cut_seconds(0, 10'060)), "10.060");
  EXPECT_EQ(cut_seconds(5'000, 4'000), 0.0);

  const double d = 10.0;
  struct Case {
    double measured;
    bool zero_copy, converted;
  };
  // Of the tested lengths around 10 s, a stream copy is kept from 9.8 to 10.25 s and a conversion
  // from 9.8 s up. At 9.7 s both are refused.
  const Case cases[] = {
      {d - 0.3, false, false}, {d - 0.2, true, true},  {d, true, true},
      {d + 0.25, true, true},  {d + 0.3, false, true},  // a stream copy 0.3 s long is discarded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zero_copy_fits(d, c.measured), c.zero_copy) << c.measured;
    EXPECT_EQ(long_enough(d, c.measured), c.converted) << c.measured;
  }
}

}  // namespace
}  // namespace processor::fast
