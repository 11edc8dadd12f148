/*
 * Classifies failure text as a passing network fault by a case-folded substring search in a fixed
 * phrase list. It also computes the capped exponential wait before an automatic retry.
 */
#include "jobs/retry.h"

#include <algorithm>
#include <array>
#include <string>

namespace jobs {
namespace {

// The phrases are all lower case because they are matched against `ascii_lower` output. Any phrase
// found anywhere in the text counts.
constexpr std::array<std::string_view, 19> kNetworkPhrases = {
    "timed out",
    "timeout",
    "connection reset",
    "connection refused",
    "network is unreachable",
    "network is down",
    "temporary failure",
    "name resolution",
    "nodename nor servname",
    "remote end closed",
    "http error 429",
    "http error 500",
    "http error 502",
    "http error 503",
    "http error 504",
    "connection interrupted",
    // The media client's own texts for a refused range request and for
    // throttling or server errors of the media servers.
    "media range request failed",
    "media range http 429",
    "media range http 5",
};

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool retryable_network_error(std::string_view text) {
  // Empty text returns early and never matches.
  if (text.empty()) return false;
  const std::string lower = ascii_lower(text);
  return std::ranges::any_of(kNetworkPhrases, [&](std::string_view phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

std::uint64_t retry_delay_seconds(std::uint32_t failure_number) {
  // The exponent is capped at 4, so the shift cannot overflow for any count. Examples: 1 gives 10,
  // 3 gives 40, 4 gives 80, which is capped to 60, and 0 would give 5.
  const std::uint32_t exponent = std::min<std::uint32_t>(failure_number, 4);
  return std::min<std::uint64_t>(5ull << exponent, 60);
}

}  // namespace jobs
