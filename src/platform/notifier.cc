/*
 * Test double for Notifier. authorize returns an answer the test sets, and post records each
 * notification unless a failure text is set, in which case it fails and records nothing. A mutex
 * guards all of its state.
 */
#include "platform/notifier.h"

namespace platform {

Result<bool> FakeNotifier::authorize() {
  std::lock_guard lock(mutex_);
  return authorization_;
}

Status FakeNotifier::post(const Notification& notification) {
  std::lock_guard lock(mutex_);
  // An empty failure text means posts succeed.
  if (!post_failure_.empty()) return fail(post_failure_);
  posted_.push_back(notification);
  return {};
}

void FakeNotifier::set_authorization(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(answer);
}

void FakeNotifier::set_post_failure(std::string description) {
  std::lock_guard lock(mutex_);
  post_failure_ = std::move(description);
}

std::vector<Notification> FakeNotifier::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace platform
