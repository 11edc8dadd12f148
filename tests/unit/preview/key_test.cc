// The preview cache key against a reference SipHash-1-3 written out from the
// algorithm's description, one compression round and three finishing rounds.
#include "preview/key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "preview/images.h"
#include "tests/support/temp_dir.h"

namespace {

using u64 = std::uint64_t;

// The callers here pass only 13, 16, 17, 21 or 32, so both shifts always stay strictly between 0
// and 64.
u64 rotl(u64 x, int b) {
  return (x << b) | (x >> (64 - b));
}

// Straight from the paper: pad the message to a multiple of eight bytes with
// its length in the last byte, then compress word by word.
u64 reference_siphash13(const std::vector<unsigned char>& message) {
  // Fixed starting state of the four 64-bit words, the same for every message, so the digest
  // depends on the message bytes alone.
  u64 v[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
              0x7465646279746573ULL};
  // One round mixes the words in two add-rotate-xor lanes, v0 with v1 and v2 with v3, then crosses
  // them over.
  auto sipround = [&v] {
    v[0] += v[1];
    v[1] = rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotl(v[2], 32);
  };
  // Zeros bring the length to seven more than a multiple of eight. A 5-byte message gets two zeros
  // and the length byte, making one block. An 8-byte message gets seven zeros and the length byte,
  // making a second block.
  std::vector<unsigned char> padded = message;
  while (padded.size() % 8 != 7) padded.push_back(0);
  // Only the low eight bits of the length are kept, so a 300-byte message stores 44.
  padded.push_back(static_cast<unsigned char>(message.size() & 0xFF));
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    u64 m = 0;
    // Counting j down from 7 puts padded[i] in the lowest byte, so each block is read
    // little-endian.
    for (int j = 7; j >= 0; --j) m = (m << 8) | padded[i + j];
    // One compression round per block: the word is xored into v3 before the round and into v0
    // after it.
    v[3] ^= m;
    sipround();
    v[0] ^= m;
  }
  // Finishing flags v2 with 0xff, runs three rounds, then folds all four words into the 64-bit
  // result.
  v[2] ^= 0xff;
  sipround();
  sipround();
  sipround();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Low byte first: le(5, 8) is 05 followed by seven zero bytes. With 4 bytes only the low 32 bits
// of the value remain.
std::vector<unsigned char> le(u64 value, int bytes) {
  std::vector<unsigned char> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return out;
}

TEST(PreviewKeyTest, SipHashMatchesTheReferenceAtEveryLength) {
  std::vector<unsigned char> message;
  // Lengths 0 through 39 cover every remainder modulo 8 and up to five full blocks. Each message
  // is hashed before its next byte is appended, so its size equals length.
  for (int length = 0; length < 40; ++length) {
    const std::string text(message.begin(), message.end());
    EXPECT_EQ(preview::siphash13(text), reference_siphash13(message)) << length;
    // Byte values come from length * 37 + 11 cut to eight bits, so from length 7 on they wrap
    // around.
    message.push_back(static_cast<unsigned char>(length * 37 + 11));
  }
}

TEST(PreviewKeyTest, PathBytesDropSeparatorsAndCurrentFolderParts) {
  const std::pair<std::string, std::string> rows[] = {
      {"/a/b.mp4", "ab.mp4"},
      {"/a//b.mp4", "ab.mp4"},
      {"/a/./b.mp4", "ab.mp4"},
      {"/a/b.mp4/", "ab.mp4"},
      {"/a/.hidden", "a.hidden"},
      {"/a/../b", "a..b"},
      {"/", ""},
  };
  for (const auto& [path, parts] : rows) {
    std::string expected = parts;
    // The expected bytes are the parts joined with no separator, then their total byte count as 8
    // little-endian bytes. "ab.mp4" ends in 06 and seven zeros, and "/" gives only the eight zero
    // bytes.
    for (unsigned char c : le(parts.size(), 8)) expected += static_cast<char>(c);
    EXPECT_EQ(preview::path_bytes(path), expected) << path;
  }
}

TEST(PreviewKeyTest, FileKeyDigestsPathSizeAndModificationTime) {
  test_support::TempDir dir;
  const auto file = dir / "clip.mp4";
  test_support::write_file(file, "12345");
  // UTIME_OMIT leaves the access time as it is. The second entry sets the modification time to
  // 1'700'000'000 s and 250'000'000 ns, which stat then reads back into st.
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);

  std::vector<unsigned char> message;
  const std::string parts = preview::path_bytes(file.string());
  message.insert(message.end(), parts.begin(), parts.end());
  // Message layout: the path bytes, then the size 5 as 8 bytes, a fixed 1 as 8 bytes, the
  // modification seconds as 8 bytes and the nanoseconds as only 4 bytes.
  for (auto bytes : {le(5, 8), le(1, 8), le(1'700'000'000, 8), le(250'000'000, 4)}) {
    message.insert(message.end(), bytes.begin(), bytes.end());
  }
  // Room for 16 hex digits plus the terminator. %llx prints lowercase with no leading zeros, so
  // file_key must format the digest the same way.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx",
                static_cast<unsigned long long>(reference_siphash13(message)));
  EXPECT_EQ(preview::file_key(file.string(), st), hex);

  // Another modification time or size is another key.
  struct stat later = st;
  later.st_mtim.tv_nsec += 1;
  EXPECT_NE(preview::file_key(file.string(), later), hex);
  struct stat longer = st;
  longer.st_size += 1;
  EXPECT_NE(preview::file_key(file.string(), longer), hex);
}

TEST(StoryboardRateTest, TwelveFramesOverTheClipAsShortDecimals) {
  const std::pair<double, std::string> rows[] = {
      {10.0, "1.2"},     {3.0, "4"},        {12.0, "1"}, {7.0, "1.7142857142857142"},
      {2400.0, "0.005"}, {1e6, "0.000012"},
  };
  // Twelve frames over the clip: 10 s gives 12/10 = 1.2, and 3 s gives 4 with no ".0". For 7 s the
  // shortest digits that read back exactly are kept, and 1e6 s is written 0.000012 rather than in
  // exponent form.
  for (const auto& [seconds, rate] : rows) EXPECT_EQ(preview::storyboard_rate(seconds), rate);
}

}  // namespace
