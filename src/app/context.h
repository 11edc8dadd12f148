#pragma once
// The application context: the configuration, the content policy and the
// interface files, produced once before the shell is built.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "store/base/result.h"

namespace app {

struct InterfaceFile {
  std::string bytes;
  std::string content_type;
};

struct Context {
  config::WindowConfig window;
  std::string content_policy;
  std::string window_icon;  // PNG bytes
  std::function<std::optional<InterfaceFile>(std::string_view path)> get_file;
};

// Builds the context.
Context inner();

// Builds the context on a thread with an 8 MiB stack and waits for it; the
// line to print when that thread cannot start or the building fails (the
// application then ends with status 101).
Result<Context> make_context();

}  // namespace app
