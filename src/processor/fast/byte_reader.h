#pragma once
// Bounds-checked big-endian reads and overflow-checked arithmetic shared by
// the index readers.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace processor::fast::bytes {

// Big-endian number of `width` bytes at `offset`, or nullopt when it does not fit.
inline std::optional<std::uint64_t> read_be(std::span<const std::uint8_t> data,
                                            std::uint64_t offset, std::size_t width) {
  if (width > 8 || offset > data.size() || data.size() - offset < width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | data[offset + i];
  return value;
}

inline std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

inline std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

}  // namespace processor::fast::bytes
