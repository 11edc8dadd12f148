#pragma once
// Starting the application when the user logs in.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/result.h"

namespace platform {

struct LoginItemSpec {
  std::string name;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string app_id;
};

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual Result<std::unique_ptr<LoginItem>> make(const LoginItemSpec& spec) = 0;
};

}  // namespace platform

namespace platform {

// XDG autostart: "<name>.desktop" in `folder` (the user's autostart folder),
// enabled while that file exists.
std::shared_ptr<LoginItems> make_xdg_login_items(std::filesystem::path folder);

// One Exec argument quoted for the shell-like Exec rules that desktop entries
// and D-Bus service files share, escaped for a string value; fails for
// control characters and text that is not UTF-8.
Result<std::string> exec_argument(std::string_view argument);

// The same for a desktop entry, where "%" also starts a field code.
Result<std::string> desktop_exec_argument(std::string_view argument);

}  // namespace platform
