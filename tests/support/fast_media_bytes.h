/*
 * Small byte builders for test media: put_be appends big-endian integers, box and element wrap
 * payloads in MP4 and EBML framing, and cat joins pieces in order. A test can nest boxes or
 * elements and change exactly one field.
 */
#pragma once
// Builders for hand-made MP4 boxes and EBML elements, so index tests can show
// one fault at a time.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support::fast_bytes {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `width` bytes of value, most significant first; higher bytes are dropped, e.g.
// 0x1234 with width 1 gives just 0x34.
inline void put_be(Bytes& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An MP4 box with a 32-bit size.
inline Bytes box(const std::string& type, const Bytes& payload) {
  Bytes out;
  // The size counts the 8-byte header, so a 4-byte payload gives size 12; the type string's bytes
  // follow unchanged.
  put_be(out, 8 + payload.size(), 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct SidxRef {
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  bool to_sidx = false;  // reference_type 1
};

inline Bytes sidx(int version, std::uint32_t timescale, std::uint64_t earliest,
                  std::uint64_t first_offset, const std::vector<SidxRef>& refs) {
  Bytes p;
  put_be(p, static_cast<std::uint64_t>(version) << 24, 4);  // version + flags
  put_be(p, 1, 4);                                          // reference_ID
  put_be(p, timescale, 4);
  // Version 0 writes earliest time and first offset as 32-bit fields, any other version as 64-bit
  // ones.
  const int width = version == 0 ? 4 : 8;
  put_be(p, earliest, width);
  put_be(p, first_offset, width);
  put_be(p, 0, 2);  // reserved
  put_be(p, refs.size(), 2);
  for (const auto& ref : refs) {
    // The top bit carries reference_type and the low 31 bits the referenced size.
    put_be(p, (ref.to_sidx ? 0x80000000u : 0u) | ref.size, 4);
    put_be(p, ref.duration, 4);
    put_be(p, 0x90000000u, 4);  // SAP
  }
  return box("sidx", p);
}

// An EBML size field of exactly `length` bytes.
inline Bytes ebml_size(std::uint64_t size, int length) {
  Bytes out;
  put_be(out, size, length);
  // Sets the length marker bit in the first byte: length 1 ORs 0x80, length 2 ORs 0x40, so size 5
  // in 2 bytes becomes 0x40 0x05.
  out[0] |= static_cast<std::uint8_t>(0x80 >> (length - 1));
  return out;
}

inline Bytes ebml_id(std::uint32_t id) {
  Bytes out;
  // Uses as few bytes as the id value needs, e.g. 0x1234 takes 2 bytes and 0x42 takes 1.
  int width = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  put_be(out, id, width);
  return out;
}

inline Bytes element(std::uint32_t id, const Bytes& payload, int size_length = 0) {
  // By default a payload under 127 bytes gets a 1-byte size and anything larger an 8-byte size;
  // passing size_length forces a width.
  if (size_length == 0) size_length = payload.size() < 127 ? 1 : 8;
  return cat({ebml_id(id), ebml_size(payload.size(), size_length), payload});
}

inline Bytes uint_payload(std::uint64_t value, int width) {
  Bytes out;
  put_be(out, value, width);
  return out;
}

}  // namespace test_support::fast_bytes
