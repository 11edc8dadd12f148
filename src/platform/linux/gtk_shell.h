#pragma once
// The windowed shell on Linux: GTK 3 window "main" holding a WebKitGTK web
// view, the application scheme that serves the interface files and carries the
// command requests, the message dialog and the run loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.h"
#include "platform/shell.h"
#include "store/base/result.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool hide_title = false;   // title bar without title text, buttons on the left
  bool light_theme = false;  // whatever the desktop's theme
  std::string background;    // "#rrggbb", shown before the page paints
  std::string icon_png;      // window icon, PNG bytes; empty for none
};

// One command request from the interface. `reply` may be called from any
// thread, exactly once: the result as JSON text, or an error text.
struct CommandCall {
  std::string name;
  std::string body;
  std::function<void(Result<std::string>)> reply;
  // Shell services only: 403 with this text, in place of `reply`.
  std::function<void(std::string)> refuse;
  // The calling window; admitted requests always come from the app's own page.
  std::string window_label;
};

struct ServedFile {
  std::string bytes;
  std::string content_type;  // "text/html" pages get the content policy header
};

struct ShellOptions {
  WindowSpec window;
  std::string page;  // first page, relative to the app origin
  // The interface file for a request path, or none.
  std::function<std::optional<ServedFile>(std::string_view path)> get_file;
  // Content-Security-Policy header sent with every page.
  std::string content_policy;
  // Origins that frames of the page may show; the page itself never leaves the app.
  std::vector<std::string> frame_origins;
  // Called on the main thread for every admitted command request.
  std::function<void(CommandCall)> on_command;
  // Where the web view keeps its data and caches.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // Folders whose files the page may load through the asset scheme, and the
  // media server's base ("" when it is not running).
  std::vector<std::string> asset_roots;
  std::string media_base;
  // The product website, whose player page the page frames.
  std::string website_origin;
  // Hands links the window does not show (mail) to the desktop.
  std::shared_ptr<Opener> opener;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK; fails when there is no display.
  static Result<std::unique_ptr<GtkShell>> create(ShellOptions options);
  ~GtkShell() override;

  std::shared_ptr<Windows> windows() override;
  void message_dialog(std::string title, std::string message,
                      std::function<void()> on_closed) override;
  void exit(int status) override;

  // Close request of a window by label: return true to keep the window.
  void set_close_handler(std::function<bool(std::string_view label)> handler);

  // Closes the page that `run` started loading in window "main" before the
  // event loop could serve it: a start that failed runs nothing of it.
  void close_interface();

  // Window "main" and its web view once `run` made them, for the desktop
  // ports that act on them (drags, dialogs' parent); null before and after.
  GtkWidget* window_widget() const;
  GtkWidget* view_widget() const;

  // Creates window "main", unshown, and calls `on_start`; when that answers
  // true, starts the first page loading in a new web view (its web process
  // boots while the rest goes on), shows "main" with it and calls `on_ready`.
  // Then runs the event loop until `exit` (or SIGTERM / SIGINT), calls
  // `on_exit` and answers the exit status. The page's requests are served
  // from the event loop, so no command comes before `on_ready` returned.
  int run(std::function<bool()> on_start, std::function<void()> on_ready,
          std::function<void()> on_exit);

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs `task` on the main thread: at once when called there, else queued.
void run_on_main(std::function<void()> task);

}  // namespace platform
