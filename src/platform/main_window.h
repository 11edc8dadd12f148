#pragma once
// The application's windows as the back end sees them: find one by label,
// bring it forward, ask whether it has the keyboard focus.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace platform {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Brings a minimised (iconified) window back.
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Callers may hold locks: answer without waiting on the main thread (for
  // example from a focus flag kept by the window's own signals).
  virtual Result<bool> is_focused() = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // The window with this label ("main"), or null when there is none.
  virtual std::shared_ptr<MainWindow> find(std::string_view label) = 0;
};

// Test window: records the requests it got and fails the ones it is told to.
class FakeMainWindow : public MainWindow {
 public:
  Status show() override { return request("show"); }
  Status hide() override { return request("hide"); }
  Status unminimize() override { return request("unminimize"); }
  Status set_focus() override { return request("set_focus"); }
  Result<bool> is_focused() override;

  void set_focused(Result<bool> answer);
  void refuse(std::string request_name, std::string text);
  std::vector<std::string> requests() const;

 private:
  Status request(const std::string& name);

  mutable std::mutex mutex_;
  Result<bool> focused_ = false;
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> requests_;
};

class FakeWindows : public Windows {
 public:
  std::shared_ptr<MainWindow> find(std::string_view label) override;
  void put(std::string label, std::shared_ptr<MainWindow> window);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MainWindow>, std::less<>> windows_;
};

}  // namespace platform
