/*
 * Derives the preview cache key. file_key lays out the path bytes from path_bytes, then the size,
 * a fixed 1 and the modification time as little-endian fields. It digests them with siphash13 and
 * writes the result in hexadecimal. Changing any field, its width or the order changes every key,
 * and cached images made earlier would no longer be found.
 */
#include "preview/key.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace preview {
namespace {

void append_le(std::string& out, std::uint64_t value, int bytes) {
  // Low byte first. Bytes above the count `bytes` are dropped.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // One round per 8-byte word, which is SipHash-1-3's single compression round.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // keys are zero, so the constants stand as they are
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(data + i, 8));
  // Holds the 0 to 7 leftover bytes, with the low byte of the input length in the top byte.
  // Example: 10 bytes leave 2 bytes here and put 10 in bits 56-63.
  const std::uint64_t last = load_le(data + whole, bytes.size() - whole) |
                             (static_cast<std::uint64_t>(bytes.size()) << 56);
  s.absorb(last);
  // Finalization flips v2's low byte and then runs three rounds.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string path_bytes(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  std::size_t hashed = 0;
  auto take = [&](std::size_t end) {
    if (end > start) {
      out.append(path.substr(start, end - start));
      hashed += end - start;
    }
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    take(i);
    start = i + 1;
    const std::string_view tail = path.substr(start);
    // Example: "/a/./b" yields "ab" with a count of 2. Empty components from "//" add nothing, and
    // a "." that starts a relative path with no separator before it is kept.
    if (tail == "." || tail.starts_with("./")) start += 1;
  }
  if (start < path.size()) take(path.size());
  append_le(out, hashed, 8);
  return out;
}

std::string file_key(std::string_view path, const struct stat& st) {
  std::string bytes = path_bytes(path);
  append_le(bytes, static_cast<std::uint64_t>(st.st_size), 8);
  append_le(bytes, 1, 8);
  append_le(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec)), 8);
  append_le(bytes, static_cast<std::uint64_t>(st.st_mtim.tv_nsec), 4);
  char hex[17];
  // At most 16 hex digits plus the NUL fit in hex.
  const int n =
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(hex, static_cast<std::size_t>(n));
}

}  // namespace preview
