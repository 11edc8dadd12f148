/*
 * Walks the top-level boxes of an MP4 head until the first sidx box, then turns its references
 * into fragments with absolute byte offsets and millisecond times. Field reads use bytes::read_be
 * and sums use bytes::add. Any failed read, overflow, zero size or unsupported field makes the
 * whole parse answer none.
 */
#include "processor/fast/sidx.h"

#include <limits>

#include "processor/fast/byte_reader.h"

namespace processor::fast {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Milliseconds of a media time; an overflowing product saturates before dividing.
std::uint64_t to_ms(std::uint64_t time, std::uint64_t timescale) {
  return bytes::mul(time, 1000).value_or(kMax) / timescale;
}

std::optional<SidxIndex> read_sidx_box(std::span<const std::uint8_t> data, std::uint64_t off,
                                       std::uint64_t box_end) {
  // Reads are bounded to this box, so a truncated sidx cannot borrow bytes from the box after it.
  auto box = data.first(static_cast<std::size_t>(box_end));
  auto version = bytes::read_be(box, off + 8, 1);
  auto timescale = bytes::read_be(box, off + 16, 4);
  if (!version || !timescale || *timescale == 0) return std::nullopt;

  std::optional<std::uint64_t> earliest, first_offset, count;
  std::uint64_t refs_at = 0;
  // In version 0 the earliest time and first offset are 32-bit, and 2 reserved bytes precede the
  // 16-bit reference count. Version 1 widens both fields to 64 bits.
  if (*version == 0) {
    earliest = bytes::read_be(box, off + 20, 4);
    first_offset = bytes::read_be(box, off + 24, 4);
    count = bytes::read_be(box, off + 30, 2);
    refs_at = off + 32;
  } else if (*version == 1) {
    earliest = bytes::read_be(box, off + 20, 8);
    first_offset = bytes::read_be(box, off + 28, 8);
    count = bytes::read_be(box, off + 38, 2);
    refs_at = off + 40;
  } else {
    return std::nullopt;
  }
  if (!earliest || !first_offset || !count || *count == 0) return std::nullopt;
  // Each reference takes 12 bytes, and all of them must fit inside the box.
  if (refs_at + 12 * *count > box_end) return std::nullopt;

  // Offsets in the index count from the first byte after the sidx box, so the first fragment
  // begins at box_end plus first_offset.
  auto byte = bytes::add(box_end, *first_offset);
  if (!byte) return std::nullopt;
  std::uint64_t time = *earliest;

  SidxIndex index;
  index.init_length = off;
  index.fragments.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = refs_at + 12 * i;
    // These reads cannot fail, because the check above keeps every reference inside the box.
    const std::uint64_t word = *bytes::read_be(box, at, 4);
    const std::uint64_t duration = *bytes::read_be(box, at + 4, 4);
    // A set top bit marks a reference to another sidx rather than to media. Such references are
    // refused, as are zero sizes and zero durations.
    if (word == 0 || (word & 0x80000000u) != 0 || duration == 0) return std::nullopt;
    auto next_byte = bytes::add(*byte, word & 0x7fffffffu);
    auto next_time = bytes::add(time, duration);
    if (!next_byte || *next_byte == 0 || !next_time) return std::nullopt;
    // end_byte is inclusive. Example: with box_end 700, first_offset 0, earliest time 0 and
    // timescale 1000, a reference of size 1000 and duration 5000 gives bytes 700–1699 and 0–5000
    // ms.
    index.fragments.push_back(Fragment{.start_byte = *byte,
                                       .end_byte = *next_byte - 1,
                                       .start_ms = to_ms(time, *timescale),
                                       .end_ms = to_ms(*next_time, *timescale)});
    byte = next_byte;
    time = *next_time;
  }
  return index;
}

}  // namespace

std::optional<SidxIndex> parse_sidx(std::span<const std::uint8_t> data) {
  std::uint64_t off = 0;
  // data.size() - off cannot underflow, since off only advances to a box_end that the size check
  // keeps within data.
  while (data.size() - off >= 8) {
    const std::uint64_t size = *bytes::read_be(data, off, 4);
    if (size < 8 || size > data.size() - off) return std::nullopt;
    const std::uint64_t box_end = off + size;
    if (data[off + 4] == 's' && data[off + 5] == 'i' && data[off + 6] == 'd' &&
        data[off + 7] == 'x') {
      return read_sidx_box(data, off, box_end);
    }
    off = box_end;
  }
  return std::nullopt;
}

}  // namespace processor::fast
