/*
 * Holds the fast path's arithmetic. It picks the fragments a cut needs, slices their byte span
 * into fixed-size chunks grouped for concurrent fetching, and judges seek offsets and measured
 * clip lengths. None of these functions keeps state, and group positions index into the chunk plan
 * of the same span.
 */
#include "processor/fast/plan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace processor::fast {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kShortBy = 0.2;
constexpr double kLongBy = 0.25;

}  // namespace

std::optional<Selection> select_fragments(const std::vector<Fragment>& fragments,
                                          std::uint64_t start_ms, std::uint64_t end_ms) {
  // Both window edges saturate, lo at 0 and hi at the maximum, so a cut near either end cannot
  // wrap.
  const std::uint64_t lo = start_ms > kCutMarginMs ? start_ms - kCutMarginMs : 0;
  const std::uint64_t hi = end_ms > kMax - kCutMarginMs ? kMax : end_ms + kCutMarginMs;
  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    // first is set once, at the earliest fragment ending past lo, while last moves on to the
    // latest fragment starting before hi. Example: fragments 0–5 s and 5–10 s with a cut of 12–14
    // s give lo 6000 and hi 20000, so first = 1 and last = 1.
    if (!first && fragments[i].end_ms > lo) first = i;
    if (fragments[i].start_ms < hi) last = i;
  }
  if (!first || !last) return std::nullopt;
  const ByteSpan bytes{fragments[*first].start_byte, fragments[*last].end_byte};
  if (bytes.last < bytes.first) return std::nullopt;
  return Selection{*first, *last, bytes};
}

std::vector<ByteSpan> chunk_plan(ByteSpan span) {
  std::vector<ByteSpan> chunks;
  for (std::uint64_t at = span.first;; at += kChunkSize) {
    // at + kChunkSize - 1 is formed only when at least kChunkSize bytes remain, so it cannot
    // overflow. Example: span 0–9,999,999 gives 0–3,999,999, 4,000,000–7,999,999 and
    // 8,000,000–9,999,999.
    const std::uint64_t end = span.last - at < kChunkSize ? span.last : at + kChunkSize - 1;
    chunks.push_back({at, end});
    if (end == span.last) break;
  }
  return chunks;
}

std::vector<ChunkGroup> chunk_groups(std::size_t chunks) {
  std::vector<ChunkGroup> groups;
  for (std::size_t at = 0; at < chunks; at += kChunksInFlight) {
    groups.push_back({at, std::min(kChunksInFlight, chunks - at)});
  }
  return groups;
}

std::optional<std::string> seek_offset(double cut_start, PieceStart piece) {
  const double offset = cut_start - piece.seconds;
  // A piece may start up to kStartTolerance after the cut; that small negative offset is clamped
  // to 0 below.
  if (offset < -kStartTolerance && !piece.stream_start) return std::nullopt;
  return seconds3(std::max(0.0, offset));
}

std::string seconds3(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

double cut_seconds(std::uint64_t start_ms, std::uint64_t end_ms) {
  return end_ms > start_ms ? static_cast<double>(end_ms - start_ms) / 1000.0 : 0.0;
}

bool zero_copy_fits(double length, double measured) {
  return length - kShortBy <= measured && measured <= length + kLongBy;
}

bool long_enough(double length, double measured) {
  return measured + kShortBy >= length;
}

}  // namespace processor::fast
