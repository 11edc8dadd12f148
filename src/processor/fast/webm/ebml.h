#pragma once
// Readers of the head and the Cues of a WebM (Matroska/EBML) stream. Total
// over untrusted bytes: anything they do not understand answers std::nullopt.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "processor/fast/fragment.h"

namespace processor::fast::webm {

struct Element {
  std::uint32_t id = 0;  // with its length-marker bits, e.g. 0x1F43B675 for Cluster
  std::span<const std::uint8_t> payload;
};

struct WebmHeader {
  std::vector<std::uint8_t> init;          // EBML header, Segment of unstated size, kept elements
  std::uint64_t segment_offset = 0;        // first byte after the Segment's size field
  std::uint64_t cues_position = 0;         // absolute offset of the Cues element
  std::uint64_t timecode_scale = 1000000;  // nanoseconds per tick
  std::uint64_t first_cluster = 0;         // absolute offset of the first Cluster's ID
};

struct CueIndex {
  std::vector<Fragment> fragments;
  std::uint64_t init_length = 0;  // size of the header's init, for convenience
};

// The consecutive elements that make up `data` exactly; empty data gives an empty list.
std::optional<std::vector<Element>> children(std::span<const std::uint8_t> data);

// `data` is the start of the stream (offset 0).
std::optional<WebmHeader> header(std::span<const std::uint8_t> data);

// `data` starts exactly at `head.cues_position`; `total_length` is the stream's size.
std::optional<CueIndex> index(const WebmHeader& head, std::span<const std::uint8_t> data,
                              std::uint64_t total_length);

}  // namespace processor::fast::webm
