// Background prefetches are bounded: links from outside cannot start an
// unbounded number of resolutions.
#include <gtest/gtest.h>

#include <string>

#include "processor/youtube/resolver.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PrefetchBound, AtMostFourResolutionsAtOnce) {
  test_support::ScopedHome home;
  auto store = database::Database::open(home.root() / "mivra.db");
  ASSERT_TRUE(store) << store.error();
  // Without yt-dlp on the search path every attempt fails and the thread waits
  // between its three attempts, so the prefetches stay in flight for seconds.
  const test_support::ScopedEnv no_tools("PATH", home.root().c_str());
  processor::youtube::MediaLinks links(*store);
  EXPECT_EQ(links.prefetches_in_flight(), 0);
  links.prefetch("https://example.com/not-youtube", std::nullopt);
  EXPECT_EQ(links.prefetches_in_flight(), 0);
  for (int i = 0; i < 10; ++i) {
    const std::string id = "abcdefghij" + std::string(1, static_cast<char>('a' + i));
    links.prefetch("https://www.youtube.com/watch?v=" + id, std::nullopt);
  }
  EXPECT_EQ(links.prefetches_in_flight(), 4);
  // Stopping ends the waits and joins every warm-up thread.
  links.stop();
  EXPECT_EQ(links.prefetches_in_flight(), 0);
  links.prefetch("https://www.youtube.com/watch?v=abcdefghijk", std::nullopt);
  EXPECT_EQ(links.prefetches_in_flight(), 0);
}

}  // namespace
