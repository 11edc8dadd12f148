#pragma once
// The fast path's arithmetic, apart from any download: which fragments of a
// stream a cut needs, how their bytes are fetched, and how the downloaded
// pieces are cut and checked afterwards.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "processor/fast/fragment.h"

namespace processor::fast {

inline constexpr std::uint64_t kChunkSize = 4'000'000;
inline constexpr std::uint64_t kCutMarginMs = 6'000;
inline constexpr std::size_t kChunksInFlight = 2;

// Absolute byte offsets, both inclusive.
struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteSpan&) const = default;
};

// The fragments a cut needs (list positions) and the bytes they span.
struct Selection {
  std::size_t first = 0;
  std::size_t last = 0;
  ByteSpan bytes;
};

// The fragments that overlap the cut widened by kCutMarginMs on both sides:
// from the first whose end lies after the window's start to the last whose
// start lies before its end. None when there is no such span.
std::optional<Selection> select_fragments(const std::vector<Fragment>& fragments,
                                          std::uint64_t start_ms, std::uint64_t end_ms);

// The span in kChunkSize pieces, in order; the last may be shorter.
std::vector<ByteSpan> chunk_plan(ByteSpan span);

// Chunks fetched together: positions in the chunk plan.
struct ChunkGroup {
  std::size_t first = 0;
  std::size_t count = 0;
  bool operator==(const ChunkGroup&) const = default;
};

// The chunk plan taken in order, kChunksInFlight at a time.
std::vector<ChunkGroup> chunk_groups(std::size_t chunks);

// A downloaded piece: where its first frame is, in seconds, and whether it
// begins with the stream's first fragment.
struct PieceStart {
  double seconds = 0;
  bool stream_start = false;
};

// A downloaded piece may start at most this much after the cut.
inline constexpr double kStartTolerance = 0.05;

// The "-ss" offset into a piece for a cut starting at `cut_start` seconds,
// written with three decimals; none when the piece starts too late, which
// means media before it is missing. A piece that begins with the stream's
// first fragment lacks nothing: its first timestamp may lie after 0 (the
// composition delay of B-frames) and the cut then starts at its first frame.
std::optional<std::string> seek_offset(double cut_start, PieceStart piece);

// Seconds with exactly three decimals ("1.500").
std::string seconds3(double seconds);

// The cut's length in seconds.
double cut_seconds(std::uint64_t start_ms, std::uint64_t end_ms);

// Whether a stream copy that lasts `measured` seconds is kept for a cut of
// `length` seconds (from 0.2 s short to 0.25 s long).
bool zero_copy_fits(double length, double measured);

// Whether a converted clip is long enough (at most 0.2 s short).
bool long_enough(double length, double measured);

}  // namespace processor::fast
