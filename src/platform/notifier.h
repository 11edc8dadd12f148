#pragma once
// User notifications: ask whether this application may post, then post one
// notification with a title, a body and optionally the default sound.
#include <chrono>
#include <string>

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
  // Ends the questions and posts in flight and makes later ones fail at once,
  // so the threads that wait on them can be joined when the application ends.
  virtual void stop() {}
};

}  // namespace platform
