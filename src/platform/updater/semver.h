#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build) and
// their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// None for anything that is not a semantic version (no "v" prefix, no
// leading zeros, no missing parts).
std::optional<Version> parse_version(std::string_view text);

// Precedence; build metadata is not part of it.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace updater
