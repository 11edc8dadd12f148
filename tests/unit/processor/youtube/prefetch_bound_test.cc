// Background prefetches are bounded: links from outside cannot start an
// unbounded number of resolutions.
#include <gtest/gtest.h>

#include <string>

#include "processor/youtube/resolver.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PrefetchBound, AtMostFourResolutionsAtOnce) {
  test_support::ScopedHome home;
  // Without a store every attempt fails and the thread waits between its
  // three attempts, so the prefetches stay in flight for seconds.
  EXPECT_EQ(processor::youtube::prefetches_in_flight(), 0);
  processor::youtube::prefetch("https://example.com/not-youtube", std::nullopt);
  EXPECT_EQ(processor::youtube::prefetches_in_flight(), 0);
  for (int i = 0; i < 10; ++i) {
    const std::string id = "abcdefghij" + std::string(1, static_cast<char>('a' + i));
    processor::youtube::prefetch("https://www.youtube.com/watch?v=" + id, std::nullopt);
  }
  EXPECT_EQ(processor::youtube::prefetches_in_flight(), 4);
}

}  // namespace
