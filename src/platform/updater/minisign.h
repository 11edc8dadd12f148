#pragma once
// Minisign signatures of update packages, checked with OpenSSL: only the
// pre-hashed form ("ED": Ed25519 over the file's BLAKE2b-512), the signing
// key's id, and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/base/result.h"

namespace updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The build's key: base64 of the two-line public key file (or its key line).
Result<PublicKey> read_public_key(std::string_view configured);

// The text of a ".minisig" file.
Result<Signature> read_signature(std::string_view text);

// BLAKE2b-512 of a file read from `fd` from its start.
Result<std::array<std::uint8_t, 64>> blake2b_of(int fd);

// Checks the signature over a file whose BLAKE2b-512 is `digest`, and that
// its trusted comment is exactly `expected_comment`.
Status verify(const PublicKey& key, const Signature& signature,
              const std::array<std::uint8_t, 64>& digest, std::string_view expected_comment);

}  // namespace updater
