/*
 * Checks that an update restart is refused while a cut job is active and goes ahead once the queue
 * is idle. It uses a fake process that counts restarts and can be told to fail.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/job_queue_fixture.h"

namespace app {
namespace {

using namespace jobs::testing;

TEST(UpdateGuard, RefusesWhileACutIsActiveAndRestartsOnlyWhenIdle) {
  QueueFixture fixture;
  auto process = std::make_shared<test_support::FakeProcess>();
  fixture.app.process = process;
  // The cut holds its worker until the test lets it finish.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fixture.processor->set([released](const models::CaptureBatch& batch,
                                    const std::filesystem::path& dir,
                                    const jobs::BatchCallbacks& cb) {
    released.wait();
    return write_clips(batch, dir, cb);
  });
  jobs::JobQueue queue = fixture.start();

  EXPECT_TRUE(ensure_update_idle(queue).has_value());

  auto job = queue.enqueue_work(fixture.local("busy"), std::nullopt);
  ASSERT_TRUE(job.has_value()) << job.error();
  const std::string busy = "Finish or cancel your active cuts before updating Mivra.";
  // While the job waits, the guard and restart_app return the same text, and the process is not
  // restarted.
  EXPECT_EQ(ensure_update_idle(queue).error(), busy);
  EXPECT_EQ(restart_app(queue, fixture.app).error(), busy);
  EXPECT_EQ(process->restarts, 0);

  release.set_value();
  wait_for(queue, job->id, models::JobStatus::Completed);
  EXPECT_TRUE(ensure_update_idle(queue).has_value());
  // Once the queue is idle, restart_app does call the process; the call is counted even though it
  // fails, and its error text comes back unchanged.
  process->restart_failure = "No such file or directory";
  EXPECT_EQ(restart_app(queue, fixture.app).error(), "No such file or directory");
  EXPECT_EQ(process->restarts, 1);
}

}  // namespace
}  // namespace app
