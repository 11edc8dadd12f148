/*
 * Creates the job queue, setting the desktop's notification switch in its options first.
 */
#include "app/queue.h"

#include <utility>

#include "desktop_setup/notifications.h"
#include "jobs/queue_options.h"

namespace app {

Result<jobs::JobQueue> create_queue(platform::AppHandle app) {
  jobs::QueueOptions options;
  options.notifications_enabled = desktop_setup::notifications_enabled;
  return jobs::JobQueue::create(std::move(app), options);
}

}  // namespace app
