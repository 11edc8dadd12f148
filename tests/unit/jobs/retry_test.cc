/*
 * Tests the retry rules in isolation: which error texts count as retryable network failures, the
 * delay before each retry, and the ASCII-only lowering the text match relies on. One test ties the
 * text rule to ProcessError's own network kind by running every system error number through both.
 */
#include "jobs/retry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "processor/error.h"

namespace jobs {
namespace {

TEST(RetryableNetworkError, FoldsAsciiCaseAndMatchesEveryPhrase) {
  struct Case {
    const char* text;
    bool retryable;
  };
  // Phrases are tried in mixed case; HTTP 429, 500, 502, 503 and 504 retry while 501 and 403 do
  // not, and disk-space texts never retry.
  const Case cases[] = {
      {"", false},
      {"Read timed out", true},
      {"curl: (28) Operation TIMEOUT after 20000 ms", true},
      {"Connection reset by peer", true},
      {"connection refused", true},
      {"Network is unreachable", true},
      {"network is down", true},
      {"Temporary failure in name resolution", true},
      {"could not complete name resolution", true},
      {"nodename nor servname provided, or not known", true},
      {"Remote end closed connection without response", true},
      {"YouTube rate limited the download (HTTP error 429)", true},
      {"HTTP Error 500: Internal Server Error", true},
      {"HTTP error 502", true},
      {"HTTP ERROR 503", true},
      {"http error 504", true},
      {"YouTube connection interrupted", true},
      {"YouTube media rejected (HTTP 403)", false},
      {"Processor did not report an output file", false},
      {"Download cancelled", false},
      {"HTTP error 501", false},
      {"Media range request failed", true},
      {"Media range HTTP 429", true},
      {"Media range HTTP 503", true},
      {"Media range HTTP 403", false},
      {"Not enough disk space in /home/ana/Clips. Free some space, then retry.", false},
      {"No space left on device (os error 28)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryable_network_error(c.text), c.retryable) << c.text;
  }
}

// The failure code labels a failure by its words, the worker retries by its
// kind: for a system error the two must agree, whatever its number.
TEST(RetryableNetworkError, AgreesWithTheKindOnEverySystemError) {
  // Runs every errno number from 1 through EHWPOISON, so any system message whose words and kind
  // disagree about being a network fault fails here.
  for (int number = 1; number <= EHWPOISON; ++number) {
    const processor::ProcessError error = processor::ProcessError::io(number);
    EXPECT_EQ(retryable_network_error(error.display()), error.network_fault())
        << number << ": " << error.display();
  }
}

TEST(RetryDelay, GrowsToSixtySeconds) {
  const std::uint64_t expected[] = {10, 20, 40, 60, 60, 60, 60};
  for (std::uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(retry_delay_seconds(n), expected[n - 1]) << n;
  // A very large retry number still gives sixty, so the delay is capped rather than growing
  // without end.
  EXPECT_EQ(retry_delay_seconds(1'000'000), 60u);
}

TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  // The two bytes of a UTF-8 letter pass through unchanged while A, C and Z are lowered.
  EXPECT_EQ(ascii_lower("AbC-\xC3\x84Z"), "abc-\xC3\x84z");
}

}  // namespace
}  // namespace jobs
