#pragma once
// One media segment of a stream, as read from its index.
#include <cstdint>

namespace processor::fast {

struct Fragment {
  std::uint64_t start_byte = 0;  // absolute offset of the first byte
  std::uint64_t end_byte = 0;    // absolute offset of the last byte (inclusive)
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // UINT64_MAX: runs to the end of the stream
};

}  // namespace processor::fast
