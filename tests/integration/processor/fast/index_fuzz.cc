// The index readers over every prefix and seeded mutations of real stream
// heads: no crash (the sanitizers watch), and every answer is either none or
// a well-formed fragment list.
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "media_files.h"
#include "processor/fast/sidx.h"
#include "processor/fast/webm/ebml.h"

namespace processor::fast {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies at most size bytes from the start of the stream; a shorter stream is copied whole.
Bytes head_of(const std::string& stream, std::size_t size) {
  return Bytes(stream.begin(),
               stream.begin() + static_cast<std::ptrdiff_t>(std::min(size, stream.size())));
}

// The rules every parsed list must meet: it is non-empty, no fragment has an inverted byte or time
// range, and start bytes strictly rise. With contiguous set, each fragment must begin one byte
// after the previous one ends. When total is given, every end byte must lie below it.
void expect_well_formed(const std::vector<Fragment>& fragments, bool contiguous,
                        std::optional<std::uint64_t> total) {
  ASSERT_FALSE(fragments.empty());
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Fragment& f = fragments[i];
    ASSERT_LE(f.start_byte, f.end_byte);
    ASSERT_LE(f.start_ms, f.end_ms);
    if (total) {
      ASSERT_LT(f.end_byte, *total);
    }
    if (i > 0) {
      ASSERT_LT(fragments[i - 1].start_byte, f.start_byte);
      if (contiguous) {
        ASSERT_EQ(fragments[i - 1].end_byte + 1, f.start_byte);
      }
    }
  }
}

// Returning none is acceptable for damaged input. Anything parsed must have an init length inside
// the buffer and a gapless fragment list.
void check_sidx(std::span<const std::uint8_t> data) {
  auto index = parse_sidx(data);
  if (!index) return;
  ASSERT_LT(index->init_length, data.size());
  expect_well_formed(index->fragments, true, std::nullopt);
}

// A parsed head must place the segment offset within its init bytes, the first Cluster inside the
// data read, and a non-zero timecode scale.
void check_webm_head(std::span<const std::uint8_t> data) {
  auto head = webm::header(data);
  if (!head) return;
  ASSERT_LE(head->segment_offset, head->init.size());
  ASSERT_LT(head->first_cluster, data.size());
  ASSERT_GT(head->timecode_scale, 0u);
}

// Reads cues from the window against a fixed, valid header. The init length must match the
// header's, and every fragment must end below total.
void check_cues(const webm::WebmHeader& head, std::span<const std::uint8_t> window,
                std::uint64_t total) {
  auto cues = webm::index(head, window, total);
  if (!cues) return;
  ASSERT_EQ(cues->init_length, head.init.size());
  expect_well_formed(cues->fragments, true, total);
}

// Flips, overwrites, inserts and deletes a few bytes, mostly near the start
// where the structure lives.
Bytes mutate(const Bytes& input, std::mt19937& random) {
  // Makes between one and six edits. Three times in four the position is drawn from the first
  // 2,048 bytes, otherwise from the whole buffer. Inserts and deletes shift later bytes, and the
  // loop stops early if deletes empty the buffer.
  Bytes out = input;
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < edits && !out.empty(); ++i) {
    const std::size_t span =
        random() % 4 == 0 ? out.size() : std::min<std::size_t>(out.size(), 2048);
    const std::size_t at = random() % span;
    switch (random() % 5) {
      case 0:
        out[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:
        out[at] = static_cast<std::uint8_t>(random());
        break;
      case 2:
        out[at] = (random() % 2) ? 0xFF : 0x00;
        break;
      case 3:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
                   static_cast<std::uint8_t>(random()));
        break;
      default:
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
  }
  return out;
}

// Mutations per stream. The seeds are fixed per parameter, so a failing input repeats on every
// run.
constexpr int kMutations = 20000;

class SidxFuzz : public testing::TestWithParam<int> {};

TEST_P(SidxFuzz, PrefixesAndMutations) {
  const auto& media = fast_fixture::media_set();
  // The array order matches Range(0, 4) below.
  const std::string* streams[] = {&media.video_mp4, &media.audio_m4a, &media.video_mp4_bframes,
                                  &media.video_mp4_per_segment_sidx};
  const Bytes head = head_of(*streams[GetParam()], 65536);
  // The unmutated head must parse, both to prove the fixture is sound and to learn where the first
  // fragment starts. Every prefix from zero bytes up to the structure's length is checked before
  // the mutations.
  auto parsed = parse_sidx(head);
  ASSERT_TRUE(parsed);
  // The structure ends with the sidx box; longer prefixes read the same bytes.
  const Bytes structure = head_of(*streams[GetParam()], parsed->fragments.front().start_byte + 64);
  for (std::size_t n = 0; n <= structure.size(); ++n) check_sidx(std::span(structure).first(n));
  std::mt19937 random(1234u + static_cast<unsigned>(GetParam()));
  for (int i = 0; i < kMutations; ++i) check_sidx(mutate(structure, random));
}

INSTANTIATE_TEST_SUITE_P(Streams, SidxFuzz, testing::Range(0, 4));

class WebmFuzz : public testing::TestWithParam<int> {};

TEST_P(WebmFuzz, PrefixesAndMutations) {
  const auto& media = fast_fixture::media_set();
  const std::string* streams[] = {&media.video_webm, &media.video_webm_cues_front,
                                  &media.audio_webm};
  const std::string& stream = *streams[GetParam()];
  const Bytes head = head_of(stream, 65536);
  auto parsed = webm::header(head);
  ASSERT_TRUE(parsed);
  const std::uint64_t total = stream.size();
  // The probe starts at the cues position and holds up to 64 KiB, clamped at the end of the
  // stream. The valid header must index it before anything is mutated.
  const Bytes probe(stream.begin() + static_cast<std::ptrdiff_t>(parsed->cues_position),
                    stream.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                         total, parsed->cues_position + 65536)));
  ASSERT_TRUE(webm::index(*parsed, probe, total));
  // The shortest prefix that is exactly one element ends with the Cues.
  std::size_t cues_end = probe.size();
  for (std::size_t n = 1; n <= probe.size(); ++n) {
    if (webm::children(std::span(probe).first(n))) {
      cues_end = n;
      break;
    }
  }
  // The window keeps 64 bytes past the Cues element, so prefixes and mutations also reach across
  // its end.
  const Bytes window(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(probe.size(), cues_end + 64)));

  // The head's structure ends at the first Cluster; prefixes beyond it add nothing new.
  const std::size_t head_prefixes = std::min<std::size_t>(head.size(), parsed->first_cluster + 64);
  for (std::size_t n = 0; n <= head_prefixes; ++n) check_webm_head(std::span(head).first(n));
  for (std::size_t n = 0; n <= window.size(); ++n)
    check_cues(*parsed, std::span(window).first(n), total);

  std::mt19937 random(99u + static_cast<unsigned>(GetParam()));
  const Bytes structure(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(head_prefixes));
  for (int i = 0; i < kMutations; ++i) {
    check_webm_head(mutate(structure, random));
    check_cues(*parsed, mutate(window, random), total);
    // This check keeps the window intact but draws a total from 0 up to the real size. Totals
    // smaller than the fragments' offsets are therefore exercised too.
    check_cues(*parsed, window, random() % (total + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, WebmFuzz, testing::Range(0, 3));

}  // namespace
}  // namespace processor::fast
