/*
 * Parses semantic version strings into a Version and orders two Versions. `parse_version` strips
 * and validates build metadata after the first '+', collects pre-release identifiers after the
 * first '-', and requires exactly three numeric core parts. `compare` orders by the core numbers,
 * then ranks a release above its pre-releases, then compares the identifiers one by one. Build
 * metadata is dropped during parsing, so it never affects the order.
 */
#include "platform/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace updater {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros are refused, so "01" fails, though "0" is accepted. A value that overflows 64 bits
// fails through from_chars.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "a..b" gives {"a", "", "b"} and "" gives {""}. Callers then reject the
// empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // "1.2.3-rc.1+b.5" loses "+b.5" here once each build part is checked, and the "-" search below
  // then sees only "1.2.3-rc.1".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version version;
  // The first '-' starts the pre-release, so "1.0.0-x-y" has a single identifier "x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // A numeric identifier with a leading zero, such as "01", is refused. Digit strings too
      // large for 64 bits are refused too, since compare later parses them as numbers.
      if (!is_identifier(part) || (is_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // When both lists are empty the versions are equal. Otherwise the one without a pre-release is
    // greater, so "1.0.0" is above "1.0.0-rc".
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = is_digits(x);
    const bool y_number = is_digits(y);
    if (x_number && y_number) {
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (x_number != y_number) {
      // A numeric identifier ranks below an alphanumeric one, so "1" is below "alpha".
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // When one list is a prefix of the other, the longer list is greater. For example, "1.0.0-alpha"
  // is below "1.0.0-alpha.1", which is below "1.0.0-beta".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace updater
