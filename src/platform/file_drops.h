#pragma once
// Files dragged over the window from other applications.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct DropEvent {
  enum class Type { Enter, Over, Drop, Leave };
  Type type = Type::Over;
  double x = 0;  // in the page's CSS pixels
  double y = 0;
  std::vector<std::string> paths;  // for enter and drop
};

class FileDrops {
 public:
  virtual ~FileDrops() = default;
  // Every later drag event over the window goes to `sink`, on the main thread.
  virtual void subscribe(std::function<void(const DropEvent&)> sink) = 0;
};

}  // namespace platform
