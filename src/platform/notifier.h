#pragma once
// User notifications: ask whether this application may post, then post one
// notification with a title, a body and optionally the default sound.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "store/base/result.h"

namespace platform {

struct Notification {
  std::string title;
  std::string body;  // plain text; implementations escape it where the server reads markup
  bool sound = false;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether notifications may be shown; an error text when the question itself fails.
  virtual Result<bool> authorize() = 0;
  // The same question with an answer due within `limit`; a late answer counts
  // as no. For callers that hold the main thread.
  virtual Result<bool> status(std::chrono::milliseconds limit) {
    (void)limit;
    return authorize();
  }
  // Posts one notification and waits until the service has taken it.
  virtual Status post(const Notification& notification) = 0;
};

// In-memory notifier for tests: remembers what was posted.
class FakeNotifier : public Notifier {
 public:
  Result<bool> authorize() override;
  Status post(const Notification& notification) override;

  void set_authorization(Result<bool> answer);
  void set_post_failure(std::string description);  // empty: posting succeeds
  std::vector<Notification> posted() const;

 private:
  mutable std::mutex mutex_;
  Result<bool> authorization_ = true;
  std::string post_failure_;
  std::vector<Notification> posted_;
};

}  // namespace platform
