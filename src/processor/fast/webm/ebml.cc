/*
 * Parses the opening of a WebM stream and its Cues into a byte-range index by time. header walks
 * the EBML header and the Segment's top-level elements up to the first Cluster. It builds an init
 * (the Segment size made unstated) and takes the Cues offset from the SeekHead and the
 * TimecodeScale from Info. index reads the Cues element found at that offset and turns consecutive
 * CuePoints into Fragments whose byte ranges and millisecond spans abut, so header must run first
 * and its WebmHeader feeds index. Unreadable bytes give std::nullopt, never a partial result.
 */
#include "processor/fast/webm/ebml.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "processor/fast/byte_reader.h"

namespace processor::fast::webm {
namespace {

// IDs keep their length-marker bits, so they compare directly with read_header's id.
constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kCuePoint = 0xBB;
constexpr std::uint32_t kCueTime = 0xB3;
constexpr std::uint32_t kCueTrackPositions = 0xB7;
constexpr std::uint32_t kCueClusterPosition = 0xF1;
constexpr std::uint8_t kCuesSeekId[] = {0x1C, 0x53, 0xBB, 0x6B};

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// An element's header: where its size field starts and ends, and its payload bounds.
// The payload end is only known not to overflow; whether it lies in the data is the
// caller's test.
struct ElementHeader {
  std::uint32_t id = 0;
  std::uint64_t size_at = 0;
  std::uint64_t size_length = 0;
  std::uint64_t payload_at = 0;
  std::uint64_t payload_end = 0;
};

// The ID's length comes from the leading zeros of its first byte and the size field's the same
// way, e.g. a size byte 0x82 gives length 1 and size 0x82 & 0x7F = 2. A cut-off field answers
// nothing.
std::optional<ElementHeader> read_header(std::span<const std::uint8_t> data, std::uint64_t at) {
  if (at >= data.size()) return std::nullopt;
  const std::uint8_t first = data[at];
  if (first < 0x10) return std::nullopt;  // IDs are at most 4 bytes long
  const auto id_length = static_cast<std::size_t>(std::countl_zero(first)) + 1;
  auto id = bytes::read_be(data, at, id_length);
  if (!id) return std::nullopt;

  const std::uint64_t size_at = at + id_length;
  // A zero byte has no marker bit in its eight bits, so no size length can be read from it.
  if (size_at >= data.size() || data[size_at] == 0) return std::nullopt;
  const std::uint8_t marker = data[size_at];
  const auto size_length = static_cast<std::size_t>(std::countl_zero(marker)) + 1;
  auto raw = bytes::read_be(data, size_at, size_length);
  if (!raw) return std::nullopt;
  // Drop the marker bit; an all-ones (unstated) size is read as the plain number it is.
  const std::uint64_t size =
      size_length == 8 ? *raw & 0x00FFFFFFFFFFFFFFull : *raw & ((1ull << (7 * size_length)) - 1);
  const std::uint64_t payload_at = size_at + size_length;
  // An unstated size leaves payload_end far past any buffer; children and the header loop refuse
  // it where they need the payload, while the Segment and Cluster checks look only at payload_at
  // and accept it.
  auto payload_end = bytes::add(payload_at, size);
  if (!payload_end) return std::nullopt;
  return ElementHeader{.id = static_cast<std::uint32_t>(*id),
                       .size_at = size_at,
                       .size_length = size_length,
                       .payload_at = payload_at,
                       .payload_end = *payload_end};
}

// Big-endian unsigned of 1 to 8 bytes; an empty payload is refused rather than read as zero.
std::optional<std::uint64_t> unsigned_payload(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload.size() > 8) return std::nullopt;
  return bytes::read_be(payload, 0, payload.size());
}

const Element* first_child(const std::vector<Element>& elements, std::uint32_t id) {
  for (const auto& element : elements) {
    if (element.id == id) return &element;
  }
  return nullptr;
}

bool is_cues_seek_id(const Element& element) {
  return element.id == kSeekId && std::ranges::equal(element.payload, kCuesSeekId);
}

// Reads the SeekHead's entries for the Cues; the last one wins. Other entries are ignored.
bool read_seek_head(std::span<const std::uint8_t> payload, WebmHeader& head, bool& cues_found) {
  auto seeks = children(payload);
  if (!seeks) return false;
  for (const auto& seek : *seeks) {
    if (seek.id != kSeek) continue;
    auto entries = children(seek.payload);
    if (!entries) return false;
    if (std::ranges::none_of(*entries, is_cues_seek_id)) continue;
    const Element* position = first_child(*entries, kSeekPosition);
    // A Cues seek entry without a position fails the whole header rather than being skipped.
    if (!position) return false;
    auto value = unsigned_payload(position->payload);
    if (!value) return false;
    // SeekPosition counts from the Segment's payload start, so segment_offset makes it a stream
    // offset.
    auto absolute = bytes::add(*value, head.segment_offset);
    if (!absolute) return false;
    head.cues_position = *absolute;
    cues_found = true;
  }
  return true;
}

// A missing TimecodeScale keeps the default already in head; an explicit zero is refused, since
// every cue time would then be zero.
bool read_info(std::span<const std::uint8_t> payload, WebmHeader& head) {
  auto fields = children(payload);
  if (!fields) return false;
  if (const Element* scale = first_child(*fields, kTimecodeScale)) {
    auto value = unsigned_payload(scale->payload);
    if (!value) return false;
    head.timecode_scale = *value;
  }
  return head.timecode_scale != 0;
}

struct Cue {
  std::uint64_t time_ms = 0;
  std::uint64_t position = 0;
};

// Time is ticks times timecode_scale nanoseconds, truncated to milliseconds, e.g. 5000 ticks at
// 1000000 ns give 5000 ms. Position is the first CueTrackPositions' CueClusterPosition, made
// absolute like the SeekHead's.
std::optional<Cue> read_cue_point(const WebmHeader& head, std::span<const std::uint8_t> payload) {
  auto fields = children(payload);
  if (!fields) return std::nullopt;
  const Element* time = first_child(*fields, kCueTime);
  const Element* positions = first_child(*fields, kCueTrackPositions);
  if (!time || !positions) return std::nullopt;
  auto ticks = unsigned_payload(time->payload);
  if (!ticks) return std::nullopt;
  auto nanoseconds = bytes::mul(*ticks, head.timecode_scale);
  if (!nanoseconds) return std::nullopt;

  auto track_fields = children(positions->payload);
  if (!track_fields) return std::nullopt;
  const Element* cluster = first_child(*track_fields, kCueClusterPosition);
  if (!cluster) return std::nullopt;
  auto relative = unsigned_payload(cluster->payload);
  if (!relative) return std::nullopt;
  auto position = bytes::add(*relative, head.segment_offset);
  if (!position) return std::nullopt;
  return Cue{.time_ms = *nanoseconds / 1000000, .position = *position};
}

}  // namespace

// Each element must end inside `data`; one bad header or overrun fails the whole list. Payloads
// are views into `data`, which must outlive the result.
std::optional<std::vector<Element>> children(std::span<const std::uint8_t> data) {
  std::vector<Element> elements;
  std::uint64_t at = 0;
  while (at < data.size()) {
    auto element = read_header(data, at);
    if (!element || element->payload_end > data.size()) return std::nullopt;
    elements.push_back(Element{
        .id = element->id,
        .payload =
            data.subspan(static_cast<std::size_t>(element->payload_at),
                         static_cast<std::size_t>(element->payload_end - element->payload_at))});
    at = element->payload_end;
  }
  return elements;
}

std::optional<WebmHeader> header(std::span<const std::uint8_t> data) {
  auto ebml = read_header(data, 0);
  // A byte must remain after the EBML header so the Segment's header can be read.
  if (!ebml || ebml->id != kEbml || ebml->payload_end >= data.size()) return std::nullopt;
  auto segment = read_header(data, ebml->payload_end);
  if (!segment || segment->id != kSegment || segment->payload_at >= data.size()) {
    return std::nullopt;
  }

  WebmHeader head;
  head.segment_offset = segment->payload_at;
  // init is every byte up to the Segment's payload, with the size field then set to all ones of
  // the same length: length 8 gives 0x01 and seven 0xFF, length 1 gives 0xFF, so the Segment's
  // size need not match the bytes appended after it.
  head.init.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head.segment_offset));
  const auto size_at = static_cast<std::size_t>(segment->size_at);
  head.init[size_at] = static_cast<std::uint8_t>(0xFF >> (segment->size_length - 1));
  for (std::size_t i = 1; i < segment->size_length; ++i) head.init[size_at + i] = 0xFF;

  bool cues_found = false;
  bool tracks_seen = false;
  // `data` must reach the first Cluster's ID, or the header fails.
  std::uint64_t at = head.segment_offset;
  while (at < data.size()) {
    auto element = read_header(data, at);
    if (!element) return std::nullopt;
    if (element->id == kCluster) {
      // The Cues position comes only from a SeekHead entry; a Cluster met before that entry or
      // before Tracks fails.
      if (!cues_found || !tracks_seen) return std::nullopt;
      head.first_cluster = at;
      return head;
    }
    // Elements before the first Cluster must lie wholly in `data`; the Cluster itself need not.
    if (element->payload_end > data.size()) return std::nullopt;
    auto payload =
        data.subspan(static_cast<std::size_t>(element->payload_at),
                     static_cast<std::size_t>(element->payload_end - element->payload_at));
    switch (element->id) {
      // Cues and SeekHead stay out of init; Info is parsed and then kept, and every other element
      // is copied whole with its header.
      case kCues:
        break;
      case kSeekHead:
        if (!read_seek_head(payload, head, cues_found)) return std::nullopt;
        break;
      case kInfo:
        if (!read_info(payload, head)) return std::nullopt;
        [[fallthrough]];
      default:
        head.init.insert(head.init.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(element->payload_end));
        if (element->id == kTracks) tracks_seen = true;
        break;
    }
    at = element->payload_end;
  }
  return std::nullopt;
}

// `data` must begin at the Cues element and hold its whole payload. CuePoints must rise strictly
// in both time and position and lie between the first Cluster and the stream's end; non-CuePoint
// children are skipped, and any other flaw refuses the whole index.
std::optional<CueIndex> index(const WebmHeader& head, std::span<const std::uint8_t> data,
                              std::uint64_t total_length) {
  auto cues = read_header(data, 0);
  if (!cues || cues->id != kCues || head.cues_position >= total_length ||
      cues->payload_end > data.size()) {
    return std::nullopt;
  }
  auto points =
      children(data.subspan(static_cast<std::size_t>(cues->payload_at),
                            static_cast<std::size_t>(cues->payload_end - cues->payload_at)));
  if (!points) return std::nullopt;

  std::vector<Cue> entries;
  for (const auto& point : *points) {
    if (point.id != kCuePoint) continue;
    auto cue = read_cue_point(head, point.payload);
    if (!cue || cue->position >= total_length || cue->position < head.first_cluster) {
      return std::nullopt;
    }
    if (!entries.empty() &&
        (cue->time_ms <= entries.back().time_ms || cue->position <= entries.back().position)) {
      return std::nullopt;
    }
    entries.push_back(*cue);
  }
  if (entries.empty()) return std::nullopt;

  CueIndex result;
  result.init_length = head.init.size();
  result.fragments.reserve(entries.size());
  // Each fragment runs from its cue to the byte before the next, e.g. cues at 1000 (0 ms) and 5000
  // (2000 ms) give bytes 1000 to 4999 over 0 to 2000 ms.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    result.fragments.push_back(Fragment{.start_byte = entries[i].position,
                                        .end_byte = entries[i + 1].position - 1,
                                        .start_ms = entries[i].time_ms,
                                        .end_ms = entries[i + 1].time_ms});
  }
  const Cue& last = entries.back();
  // Cues after the clusters end the media; Cues in front leave it running to the end.
  const std::uint64_t last_end =
      head.cues_position > last.position ? head.cues_position - 1 : total_length - 1;
  // A last fragment of one byte or none is refused.
  if (last_end <= last.position) return std::nullopt;
  result.fragments.push_back(Fragment{
      .start_byte = last.position, .end_byte = last_end, .start_ms = last.time_ms, .end_ms = kMax});
  return result;
}

}  // namespace processor::fast::webm
