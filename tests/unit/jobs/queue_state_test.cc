/*
 * Covers three concurrency pieces: PoisonMutex, which stays poisoned after a holder throws;
 * WorkChannel, a first-in-first-out queue whose close releases a blocked receiver and refuses
 * later sends; and CancellationMap, whose renew swaps a job's handle for an uncancelled one.
 */
#include "jobs/queue_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace jobs {
namespace {

TEST(PoisonMutex, AHolderThatThrewLeavesItPoisoned) {
  PoisonMutex mutex;
  // The first lock's result is a temporary, so it is released at once.
  ASSERT_TRUE(mutex.lock());
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(mutex.lock().error(), "poisoned lock: another task failed inside");
  // The worker's callbacks go on regardless.
  { auto guard = mutex.lock_anyway(); }
  // lock_anyway lets a caller proceed but does not clear the poison.
  EXPECT_FALSE(mutex.lock());
}

TEST(WorkChannel, FirstInFirstOutUntilClosed) {
  WorkChannel channel;
  WorkItem item;
  for (std::uint64_t id : {3, 1, 2}) {
    item.id = id;
    ASSERT_TRUE(channel.send(item));
  }
  for (std::uint64_t id : {3, 1, 2}) EXPECT_EQ(channel.receive()->id, id);
  // Closes the channel from another thread while receive blocks on it, now that it is empty.
  std::thread closer([&] { channel.close(); });
  EXPECT_FALSE(channel.receive());  // a waiting receiver is released
  closer.join();
  EXPECT_FALSE(channel.send(item));
}

TEST(CancellationMap, RenewGivesAFreshHandle) {
  CancellationMap map;
  processor::Cancellation first = map.get_or_create(5);
  EXPECT_TRUE(map.get_or_create(5).same_as(first));
  first.cancel();
  map.renew(5);
  EXPECT_FALSE(map.get_or_create(5).same_as(first));
  EXPECT_FALSE(map.get_or_create(5).cancelled());
}

}  // namespace
}  // namespace jobs
