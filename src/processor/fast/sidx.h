#pragma once
// Reader of the `sidx` box of a fragmented MP4 head. Total over untrusted
// bytes: anything it does not understand answers std::nullopt.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "processor/fast/fragment.h"

namespace processor::fast {

struct SidxIndex {
  std::vector<Fragment> fragments;
  std::uint64_t init_length =
      0;  // offset of the sidx box; the bytes before it are the init segment
};

std::optional<SidxIndex> parse_sidx(std::span<const std::uint8_t> data);

}  // namespace processor::fast
