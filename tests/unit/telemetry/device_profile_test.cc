/*
 * Checks the pieces of the device profile and the profile itself: the lowercase SHA-256 digest,
 * the host UUID read from a machine-id file, the trimming and 80-character cut of fact strings,
 * and the VERSION_ID read from an os-release file. Each source is written into a fresh TempDir, so
 * a missing file is tested simply by naming a path that was never written. The profile from
 * device_profile goes through to_json and json::write_text and is compared as exact text, which
 * fixes both the key order and the null used for an unreadable machine id.
 */
#include "telemetry/device_profile.h"

#include <gtest/gtest.h>

#include "telemetry/build_config.h"
#include "telemetry/digest.h"
#include "tests/support/temp_dir.h"

namespace telemetry {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Digest, Sha256IsLowerCaseHex) {
  // The expected value is 64 characters of lowercase hexadecimal, so an upper-case result would
  // fail even though it names the same digest.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DeviceProfile, HostUuidFromTheMachineId) {
  struct Case {
    std::string content;
    std::optional<std::string> uuid;
  };
  // Valid content is exactly 32 hex digits once surrounding whitespace is stripped. Input case
  // does not matter, and the result is grouped 8-4-4-4-12 in upper case. Any other length, or a
  // digit that is not hex, yields nullopt rather than a partial UUID.
  const Case cases[] = {
      {"0123456789abcdef0123456789ABCDEF\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"  0123456789abcdef0123456789abcdef  ", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"0123456789abcdef0123456789abcde\n", std::nullopt},    // 31 digits
      {"0123456789abcdef0123456789abcdef0\n", std::nullopt},  // 33 digits
      {"0123456789abcdef0123456789abcdeg\n", std::nullopt},   // not hexadecimal
      {"", std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The same path is rewritten for every case, so each host_uuid call sees only the current
    // case's content.
    write_file(dir / "machine-id", c.content);
    EXPECT_EQ(host_uuid(dir / "machine-id"), c.uuid) << c.content;
  }
  // A file that does not exist is treated like bad content: nullopt, not an error.
  EXPECT_EQ(host_uuid(dir / "missing"), std::nullopt);
}

TEST(DeviceProfile, FactsAreTrimmedAndCut) {
  EXPECT_EQ(fact_value("Precision 5570\n"), "Precision 5570");
  EXPECT_EQ(fact_value("\t model \r\n"), "model");
  // Longer values keep their first 80 characters.
  EXPECT_EQ(fact_value(std::string(100, 'x')), std::string(80, 'x'));
  // The cut counts characters, not bytes. Here 79 x's plus é make 80 characters but 81 bytes, so é
  // stays whole and only the trailing yy is dropped.
  EXPECT_EQ(fact_value(std::string(79, 'x') + "\xC3\xA9" + "yy"),
            std::string(79, 'x') + "\xC3\xA9");
  // A byte that is not valid UTF-8 becomes the U+FFFD replacement character, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(fact_value("bad\xFF"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(fact_value(""), "");
}

TEST(DeviceProfile, OsReleaseVersion) {
  struct Case {
    std::string content;
    std::string version;
  };
  // Only a line that starts exactly with VERSION_ID= counts, so XVERSION_ID does not. Double or
  // single quotes around the value are removed. Having no such line gives an empty string, and a
  // long value is cut to 80 characters like the other facts.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"VERSION_ID=22.04\n", "22.04"},
      {"VERSION_ID='3.19'\n", "3.19"},
      {"ID=debian\nVERSION_CODENAME=trixie\n", ""},
      {"XVERSION_ID=1\n", ""},
      {"VERSION_ID=\"" + std::string(90, '9') + "\"\n", std::string(80, '9')},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "os-release", c.content);
    EXPECT_EQ(os_release_version(dir / "os-release"), c.version) << c.content;
  }
  // Unlike host_uuid, a missing os-release file gives an empty string, not nullopt.
  EXPECT_EQ(os_release_version(dir / "missing"), "");
}

TEST(DeviceProfile, BuildsAllFiveKeysInOrder) {
  TempDir dir;
  write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
  write_file(dir / "product_name", "ThinkPad X1\n");
  write_file(dir / "os-release", "VERSION_ID=\"12\"\n");
  // DeviceSources is filled by position: the machine id, then the product name, then os-release.
  DeviceSources sources{dir / "machine-id", dir / "product_name", dir / "os-release"};

  DeviceProfile profile = device_profile(sources, "1.1.2");
  // The device hash is the digest of device_hash_prefix() followed by the formatted upper-case
  // UUID, not of the raw file text, so lowercase machine-id content hashes the same as its
  // upper-case form.
  const std::string hash =
      sha256_hex(device_hash_prefix() + "01234567-89AB-CDEF-0123-456789ABCDEF");
  // The expected text fixes this key order, which is not alphabetical, and app_version is passed
  // through unchanged.
  EXPECT_EQ(json::write_text(to_json(profile)),
            "{\"device_hash\":\"" + hash +
                "\",\"device_model\":\"ThinkPad X1\",\"os_version\":\"12\",\"architecture\":\"" +
                architecture() + "\",\"app_version\":\"1.1.2\"}");
  EXPECT_EQ(hash.size(), 64u);
}

TEST(DeviceProfile, UnreadableFactsKeepEveryKey) {
  TempDir dir;
  DeviceSources sources{dir / "none", dir / "none", dir / "none"};
  DeviceProfile profile = device_profile(sources, "1.1.2");
  // When no source can be read, device_hash becomes JSON null and the two text facts become empty
  // strings, yet all five keys are still written.
  EXPECT_EQ(json::write_text(to_json(profile)),
            "{\"device_hash\":null,\"device_model\":\"\",\"os_version\":\"\",\"architecture\":\"" +
                architecture() + "\",\"app_version\":\"1.1.2\"}");
}

// On other architectures the test has no assertion and passes.
TEST(DeviceProfile, ArchitectureIsTheRealOne) {
#if defined(__x86_64__)
  EXPECT_EQ(architecture(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(architecture(), "aarch64");
#endif
}

}  // namespace
}  // namespace telemetry
