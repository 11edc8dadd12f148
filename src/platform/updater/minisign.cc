/*
 * Parses minisign public keys and signature files and checks a package digest against them with
 * OpenSSL's Ed25519. `read_public_key` and `read_signature` decode the fixed binary layouts into
 * PublicKey and Signature, `blake2b_of` hashes the package from its descriptor, and `verify` runs
 * its checks in order. The algorithm and key id are checked first, then the signature over the
 * digest, then the global signature over the signature plus the trusted comment. Last, the comment
 * must match the expected release text.
 */
#include "platform/updater/minisign.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "store/base/base64.h"
#include "store/base/files.h"

namespace updater {

namespace {

constexpr std::string_view kKeyUnreadable = "The update key of this build is not readable";
constexpr std::string_view kSignatureUnreadable = "The update's signature is not readable";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits on '\n' and strips one trailing '\r' from each line. For example, "a\r\nb\n" gives {"a",
// "b"}: a final newline adds no empty line, but blank lines in the middle are kept.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Copies exactly N bytes, so `from` must hold at least N. Every caller slices it to exactly that
// length.
template <std::size_t N>
void copy(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

// Ed25519 is verified one-shot with no digest type, as OpenSSL requires. `signature` must point at
// 64 bytes, and any OpenSSL failure counts as a bad signature.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    const std::uint8_t* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view configured) {
  // `configured` is base64 of either the bare 42-byte key line or the whole key file.
  auto decoded = text::base64_decode(configured);
  if (!decoded) return fail(std::string(kKeyUnreadable));
  std::string key_line = *decoded;
  // The slices below give the layout: a 2-byte "Ed" tag, an 8-byte key id and a 32-byte key, 42
  // bytes in all. Any other size is taken to be the whole file.
  if (decoded->size() != 42) {
    // The whole key file: the key is its last line.
    auto all = lines(*decoded);
    while (!all.empty() && all.back().empty()) all.pop_back();
    if (all.empty()) return fail(std::string(kKeyUnreadable));
    auto key = text::base64_decode(all.back());
    if (!key) return fail(std::string(kKeyUnreadable));
    key_line = *key;
  }
  if (key_line.size() != 42 || key_line.compare(0, 2, "Ed") != 0) {
    return fail(std::string(kKeyUnreadable));
  }
  PublicKey key;
  copy(key.key_id, std::string_view(key_line).substr(2, 8));
  copy(key.key, std::string_view(key_line).substr(10, 32));
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  auto all = lines(text);
  while (!all.empty() && all.back().empty()) all.pop_back();
  // The file must have exactly four lines once trailing blank lines are dropped: an untrusted
  // comment, the signature, the trusted comment, and the global signature.
  if (all.size() != 4 || !all[0].starts_with("untrusted comment:") ||
      !all[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kSignatureUnreadable));
  }
  auto signature = text::base64_decode(all[1]);
  auto global = text::base64_decode(all[3]);
  // The signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature itself. The global signature is a bare 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return fail(std::string(kSignatureUnreadable));
  }
  Signature out;
  copy(out.algorithm, std::string_view(*signature).substr(0, 2));
  copy(out.key_id, std::string_view(*signature).substr(2, 8));
  copy(out.signature, std::string_view(*signature).substr(10, 64));
  // Only the text after the "trusted comment: " prefix is kept. This is exactly what the global
  // signature covers.
  out.trusted_comment = std::string(all[2].substr(kTrustedPrefix.size()));
  copy(out.global_signature, std::string_view(*global));
  return out;
}

// Hashes the file from byte 0 with pread, so the descriptor's own offset is neither used nor
// moved.
Result<std::array<std::uint8_t, 64>> blake2b_of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1) {
    return fail(std::string("The update could not be checked"));
  }
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    // A read interrupted by a signal is retried at the same offset, and a read of 0 marks the end
    // of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(files::error_text(errno));
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // BLAKE2b-512 always gives 64 bytes. The length check guards the fixed array.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 64) {
    return fail(std::string("The update could not be checked"));
  }
  return digest;
}

Status verify(const PublicKey& key, const Signature& signature,
              const std::array<std::uint8_t, 64>& digest, std::string_view expected_comment) {
  // "Ed" signs the whole file unhashed; only the pre-hashed form is taken.
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    return fail(std::string("The update's signature uses an unsupported algorithm"));
  }
  // A mismatched id fails early with a clearer message than a failed verification would give.
  if (signature.key_id != key.key_id) {
    return fail(std::string("The update was signed with another key"));
  }
  // The Ed25519 signature covers the 64-byte digest, not the file itself.
  if (!ed25519_verify(key.key, signature.signature.data(), digest.data(), digest.size())) {
    return fail(std::string("The update's signature is not valid"));
  }
  // The global signature covers the 64 signature bytes followed by the comment text. This binds
  // the trusted comment to this signature, so the comment cannot be swapped without failing here.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(),
                      reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
    return fail(std::string("The update's signature is not valid"));
  }
  // The comment is compared only after it has been authenticated. For example, a validly signed
  // package for another version or platform still fails at this step.
  if (signature.trusted_comment != expected_comment) {
    return fail(std::string("The update's signature is for another release"));
  }
  return {};
}

}  // namespace updater
