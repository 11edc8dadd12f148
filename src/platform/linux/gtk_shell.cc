/*
 * Runs the Linux windowed shell: a GTK toplevel window holding a WebKitGTK view, an application
 * URI scheme that serves interface files and carries command requests, a message dialog and the
 * GTK run loop. `run` acquires the default main context and wires the signal handlers. It then
 * builds the window, asks `on_start`, and only then creates the view, loads the first page, shows
 * the window and enters `gtk_main`. Each scheme request goes through `handle_scheme` to either
 * `serve_file` or `handle_command`. An admitted command has its body spliced asynchronously into
 * memory and is handed to `on_command` as a `CommandCall`, whose reply and refusal return to the
 * main thread through `run_on_main`. The `Impl` pointer is the user data of every GTK and WebKit
 * callback, and the window handle is shared through the `GtkWindows` registry, which the window's
 * destroy handler empties.
 */
#include "platform/linux/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/app_scheme.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/gtk_shell_test_hooks.h"
#include "platform/main_thread_answer.h"
#include "platform/start_trace.h"

namespace platform {

namespace {

// Once `run` has acquired the default context, this is true only on the thread that called `run`.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Copies the body with `g_memdup2`, so the stream owns a buffer freed by `g_free` and does not
// depend on the `std::string`, which dies on return.
void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  gsize size = body.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size),
                                                             static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  // Replacing after the caller's headers makes every scheme response `no-store`, even if a caller
  // passed its own Cache-Control.
  soup_message_headers_replace(soup_headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references to the response and the stream once the request has been
  // finished with them.
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason,
                 std::string text) {
  finish(request, status, reason, "text/plain; charset=utf-8", std::move(text));
}

// A link the window does not show, given to the desktop's default handler.
void open_outside(Opener* opener, const char* uri) {
  // With no opener the link is only reported on stderr, and nothing opens.
  if (!opener) {
    std::fprintf(stderr, "Could not open %s: no link handler\n", uri);
    return;
  }
  if (Status opened = opener->open_uri(uri); !opened) {
    std::fprintf(stderr, "Could not open %s: %s\n", uri, opened.error().c_str());
  }
}

}  // namespace

// GLib carries only a `gpointer`, so the task is boxed on the heap. The destroy notify deletes it
// whether or not it ran, and `G_SOURCE_REMOVE` makes it run at most once.
void run_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- Window "main" ---------------------------------------------------------

namespace {

// A `Window` over the GTK widget. `widget_` is guarded by `mutex_` and set to null by `forget`
// when the widget is destroyed. `focused_` mirrors the window's active state so `is_focused` can
// be read from any thread.
class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkWidget* widget, WindowSpec spec) : widget_(widget), spec_(std::move(spec)) {
    g_signal_connect(
        widget_, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
          // Runs on the main thread at each change of `is-active` and stores the new state in the
          // atomic.
          static_cast<GtkWindowHandle*>(self)->focused_ = gtk_window_is_active(GTK_WINDOW(object));
        }),
        this);
  }

  // Called from the window's destroy handler, so every later call finds no widget and fails, or
  // does nothing if it was queued.
  void forget() {
    std::lock_guard lock(mutex_);
    widget_ = nullptr;
  }

  // Any thread (see `on_window`).
  Status show() override {
    return on_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
  }
  Status hide() override {
    return on_window([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
  }
  Status set_focus() override {
    return on_window([](GtkWindow* window) { gtk_window_present(window); });
  }
  Status unminimize() override {
    return on_window([](GtkWindow* window) { gtk_window_deiconify(window); });
  }
  // Answers the state from the last `is-active` notification, without touching GTK.
  Result<bool> is_focused() override { return focused_.load(); }

  // Main thread only.
  Result<std::optional<Monitor>> current_monitor() override {
    GtkWidget* widget = current();
    if (!widget) return fail("Mivra window is unavailable");
    // Realizing creates the GdkWindow even while "main" is still unshown; without it the monitor
    // lookup would have no window and answer none.
    gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!gdk_window || !display) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    if (!monitor) return std::optional<Monitor>{};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // For example, a 1920×1080 area at scale 2 is answered as 3840×2160 with scale 2.0.
    int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK reports application pixels; the monitor's physical size is that times the scale.
    return std::optional<Monitor>(
        Monitor{area.width * scale, area.height * scale, static_cast<double>(scale)});
  }

  // The geometry hints are set as one whole, so the minimum sizes from the spec are sent again
  // alongside the new maximum. The doubles truncate toward zero, so 800.7 becomes 800.
  Status set_max_size(double width, double height) override {
    GtkWidget* widget = current();
    if (!widget) return fail("Mivra window is unavailable");
    GdkGeometry hints{};
    hints.min_width = spec_.min_width;
    hints.min_height = spec_.min_height;
    hints.max_width = static_cast<int>(width);
    hints.max_height = static_cast<int>(height);
    gtk_window_set_geometry_hints(
        GTK_WINDOW(widget), nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    return {};
  }

 private:
  GtkWidget* current() {
    std::lock_guard lock(mutex_);
    return widget_;
  }

  // GTK is touched on the main thread only; from other threads the request is
  // queued and counts as done.
  template <class Fn>
  Status on_window(Fn fn) {
    if (on_main_thread()) {
      GtkWidget* widget = current();
      if (!widget) return fail("Mivra window is unavailable");
      fn(GTK_WINDOW(widget));
      return {};
    }
    if (!current()) return fail("Mivra window is unavailable");
    // The queued task holds only a weak reference and checks the widget again, so a handle
    // released or a window destroyed in the meantime drops the request silently. This relies on
    // `self_` having been set, or nothing queued would ever run.
    std::weak_ptr<GtkWindowHandle> weak = self_;
    run_on_main([weak, fn] {
      if (auto self = weak.lock()) {
        if (GtkWidget* widget = self->current()) fn(GTK_WINDOW(widget));
      }
    });
    return {};
  }

 public:
  // Weak self-reference, filled in by `create_window` right after `make_shared`, for the queued
  // tasks of `on_window`.
  std::weak_ptr<GtkWindowHandle> self_;

 private:
  std::mutex mutex_;
  GtkWidget* widget_;
  WindowSpec spec_;
  std::atomic<bool> focused_ = false;
};

// Registry of at most one window, found by label under a mutex. `set` with a null handle on
// destroy makes every later `find` answer null.
class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(std::shared_ptr<GtkWindowHandle> main) : main_(std::move(main)) {}
  std::shared_ptr<Window> find(std::string_view label) override {
    std::lock_guard lock(mutex_);
    // For example, with "main" registered, `find("main")` answers the handle, while any other
    // label, or any label after destroy, answers null.
    if (main_ && label == label_) return main_;
    return nullptr;
  }
  void set(std::string label, std::shared_ptr<GtkWindowHandle> main) {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
    main_ = std::move(main);
  }

 private:
  std::mutex mutex_;
  std::string label_;
  std::shared_ptr<GtkWindowHandle> main_;
};

}  // namespace

// ---- The shell ---------------------------------------------------------------

struct GtkShell::Impl {
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::shared_ptr<GtkWindowHandle> main;
  // Exists from construction, so `windows()` can be handed out before `run` has made any window.
  std::shared_ptr<GtkWindows> windows = std::make_shared<GtkWindows>(nullptr);
  std::function<bool(std::string_view)> close_handler;
  // Lets `run` skip `gtk_main` when `exit` or a signal came before the loop started.
  bool quit_requested = false;
  int exit_status = 0;
  // Records whether `hold_main_context` acquired the context, so the destructor releases it
  // exactly once.
  bool holds_main_context = false;

  ~Impl() {
    if (holds_main_context) g_main_context_release(nullptr);
  }

  // The main thread keeps the main context for as long as the shell runs and
  // after its loop has ended, so a task another thread hands to run_on_main is
  // always queued for the main thread, never run on the caller's own thread
  // (which GLib does for a context no thread holds). An answer that comes once
  // the loop has ended stays queued, unrun.
  void hold_main_context() {
    while (!g_main_context_acquire(nullptr)) g_thread_yield();
    holds_main_context = true;
  }

  void create_window();
  void create_view();
  void show_window();
  void load_first_page();
  void handle_scheme(WebKitURISchemeRequest* request);
  void handle_command(WebKitURISchemeRequest* request);
  void serve_file(WebKitURISchemeRequest* request);
  // Outside the loop, `gtk_main_level` is 0, so a quit only records the status. For example,
  // `exit(3)` called from `on_ready` makes `run` skip the loop and answer 3.
  void quit(int status) {
    exit_status = status;
    quit_requested = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

// `gtk_init_check` fails without a display, and then no `Impl` is made.
Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  trace_start("gtk ready");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

std::shared_ptr<Windows> GtkShell::windows() {
  return impl_->windows;
}

// The handler runs from the window's delete-event. Answering true keeps the window; false lets GTK
// destroy it.
void GtkShell::set_close_handler(std::function<bool(std::string_view)> handler) {
  impl_->close_handler = std::move(handler);
}

void GtkShell::exit(int status) {
  impl_->quit(status);
}

void GtkShell::message_dialog(std::string title, std::string message,
                              std::function<void()> on_closed) {
  // The dialog has no parent window; the title is the primary text and also the window title.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The boxed callback is deleted by the closure's destroy notify when the handler is
  // disconnected, which happens when the dialog is destroyed.
  auto* callback = new std::function<void()>(std::move(on_closed));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
        auto* closed = static_cast<std::function<void()>*>(data);
        // The dialog is destroyed before `on_closed` runs. The callback is moved out and cleared
        // first, so it runs at most once even if another response arrives.
        gtk_widget_destroy(GTK_WIDGET(self));
        if (*closed) {
          auto run = std::move(*closed);
          *closed = nullptr;
          run();
        }
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  shell_test_hooks::answer_dialog(dialog, title, message);
}

GtkWidget* GtkShell::window_widget() const {
  return impl_->window;
}

GtkWidget* GtkShell::view_widget() const {
  return impl_->view ? GTK_WIDGET(impl_->view) : nullptr;
}

// Clears `view` before destroying it, so `view_widget` and the `from_app_view` check in
// `handle_command` see null from then on. A second call does nothing.
void GtkShell::close_interface() {
  if (!impl_->view) return;
  GtkWidget* view = GTK_WIDGET(impl_->view);
  impl_->view = nullptr;
  gtk_widget_destroy(view);
}

int GtkShell::run(std::function<bool()> on_start, std::function<void()> on_ready,
                  std::function<void()> on_exit) {
  Impl* impl = impl_.get();
  // The context is held before anything can be queued, so tasks from other threads wait for this
  // thread instead of running on their caller.
  if (!impl->holds_main_context) impl->hold_main_context();
  for (int number : {SIGTERM, SIGINT}) {
    // The handler is dispatched from the main loop, not from the signal itself, so `quit` runs on
    // the main thread. `G_SOURCE_CONTINUE` keeps it for later signals.
    g_unix_signal_add(
        number,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        impl);
  }
  if (impl->options.window.light_theme) {
    // Before any widget: the window and the page take their colour scheme from it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }
  // "main" exists, unshown, from the start: the bridge may be asked to show it
  // as soon as it answers.
  impl->create_window();
  // When `on_start` answers false, no view is made and "main" stays unshown. The loop still runs
  // until `exit` or a signal.
  if (!on_start || on_start()) {
    // The web process boots while the window is shown and `on_ready` runs.
    impl->create_view();
    impl->load_first_page();
    impl->show_window();
    if (on_ready) on_ready();
  }
  // Skipped when a quit was already requested, since `gtk_main_quit` cannot stop a loop that has
  // not started.
  if (!impl->quit_requested) gtk_main();
  if (on_exit) on_exit();
  // The status from the last `quit`; 0 when the window was closed or a signal ended the loop.
  return impl->exit_status;
}

void GtkShell::Impl::create_window() {
  const WindowSpec& spec = options.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  // Only a minimum is set here; `set_max_size` later adds a maximum along with the same minimum.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (spec.hide_title) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "close,minimize,maximize:");
    // An empty custom title label hides the title text. The layout places every button before the
    // colon, that is, on the left.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  }
  if (!spec.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(spec.icon_png.data()),
                                spec.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
      }
    } else {
      // On a failed write the loader is still closed before it is released, and the window keeps
      // no icon.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* impl = static_cast<Impl*>(self);
                     // With no handler, or a handler answering false, this answers FALSE and GTK
                     // destroys the window, which fires "destroy" below.
                     return impl->close_handler && impl->close_handler(impl->options.window.label);
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // Clears the handle, the registry entry, `view` and `window`, so any later
                     // access sees nothing, then ends the application.
                     auto* impl = static_cast<Impl*>(self);
                     if (impl->main) impl->main->forget();
                     impl->windows->set(impl->options.window.label, nullptr);
                     impl->view = nullptr;
                     impl->window = nullptr;
                     // The last window is gone: the application ends.
                     impl->quit(0);
                   }),
                   this);

  // The handle is made after the signals are wired, and `self_` is set before the handle is
  // registered, so queued tasks can always lock it.
  main = std::make_shared<GtkWindowHandle>(window, spec);
  main->self_ = main;
  windows->set(spec.label, main);
  trace_start("window made");
}

void GtkShell::Impl::show_window() {
  // Needs `create_view` to have run first. `show_all` shows the view along with the window, and
  // `present` raises it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  trace_start("window shown");
}

void GtkShell::Impl::load_first_page() {
  // The address is the app origin, a slash and `options.page`; for example, a page "index.html" is
  // loaded from the origin's `/index.html`.
  std::string address = std::string(app_scheme::kOrigin) + "/" + options.page;
  webkit_web_view_load_uri(view, address.c_str());
  trace_start("load requested");
}

void GtkShell::Impl::create_view() {
  const WindowSpec& spec = options.window;
  std::error_code ignored;
  // Directory errors are ignored; WebKit is left to deal with a directory it cannot use.
  std::filesystem::create_directories(options.web_data_dir, ignored);
  std::filesystem::create_directories(options.web_cache_dir, ignored);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
      options.web_cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds the data manager, so this function's own reference is dropped.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string scheme(app_scheme::kScheme);
  // The scheme is marked secure and CORS-enabled before its handler is registered. The handler
  // gets `Impl*` and has no destroy notify.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Impl*>(self)->handle_scheme(request);
      },
      this, nullptr);

  register_asset_scheme(context, options.asset_roots);

  trace_start("web context made");
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  inject_file_bases(webkit_web_view_get_user_content_manager(view), options.media_base,
                    options.website_origin);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Scripts cannot open windows by themselves, and the developer tools are off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GdkRGBA background;
  // The background is set only when the spec's colour parses; otherwise WebKit's default stays.
  if (!spec.background.empty() && gdk_rgba_parse(&background, spec.background.c_str())) {
    webkit_web_view_set_background_color(view, &background);
  }

  // The page stays on the app's own origin (see app_scheme's verdicts).
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        // Both navigation and new-window decisions come here. A null URI counts as refused.
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
          WebKitNavigationAction* action =
              webkit_navigation_policy_decision_get_navigation_action(navigation);
          const char* uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          auto verdict = uri ? app_scheme::navigation_verdict(uri, impl->options.frame_origins)
                             : app_scheme::Verdict::refuse;
          // No second window ever opens; a mail link opens outside either way.
          if (verdict == app_scheme::Verdict::load &&
              type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            return FALSE;
          }
          if (verdict == app_scheme::Verdict::open_outside) {
            open_outside(impl->options.opener.get(), uri);
          }
          // Answering TRUE after `ignore` marks the decision handled, so WebKit does not apply its
          // default.
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // The response verdict depends on whether this is the main frame's main document. Anything
        // but `load` is ignored.
        bool main_document = webkit_response_policy_decision_is_main_frame_main_resource(response);
        if (!uri || app_scheme::response_verdict(uri, main_document) != app_scheme::Verdict::load) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // FALSE leaves the decision to WebKit's default, which lets the response through.
        return FALSE;
      }),
      this);
  shell_test_hooks::watch_view(view);
  // Answering null means no new web view is ever made for a page's window request.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  trace_start("web view made");
}

void GtkShell::Impl::handle_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Addresses outside the app get 404. Command paths go to `handle_command`, and every other path
  // goes to `serve_file`.
  if (!uri || !app_scheme::is_app_address(uri)) {
    finish_text(request, 404, "Not Found", "Not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && app_scheme::is_command_path(path)) {
    handle_command(request);
    return;
  }
  serve_file(request);
}

void GtkShell::Impl::serve_file(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only GET and HEAD are served; a request whose method is unknown (null) is treated as allowed.
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    finish_text(request, 405, "Method Not Allowed", "Method not allowed");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  // Without a `get_file` callback, every file is answered 404.
  std::optional<ServedFile> file = options.get_file ? options.get_file(path) : std::nullopt;
  if (!file) {
    finish_text(request, 404, "Not Found", "Not found");
    return;
  }
  // `file_headers` chooses the content type and the extra headers, with the content policy for
  // pages, from the file's type.
  auto answer = app_scheme::file_headers(file->content_type, options.content_policy);
  finish(request, 200, "OK", answer.content_type, std::move(file->bytes), answer.headers);
  trace_start("file " + path);
}

namespace {

// One admitted command request while its body is read. Holds a reference to
// the request (and to the body buffer) for as long as it lives.
struct PendingCommand {
  // Takes its own reference to the request so the request outlives the asynchronous body read. The
  // destructor drops it, along with the body stream.
  PendingCommand(WebKitURISchemeRequest* r, std::string command,
                 std::function<void(CommandCall)> to, std::string label)
      : request(r),
        name(std::move(command)),
        dispatch(std::move(to)),
        window_label(std::move(label)) {
    g_object_ref(request);
  }
  PendingCommand(const PendingCommand&) = delete;
  PendingCommand& operator=(const PendingCommand&) = delete;
  ~PendingCommand() {
    if (body) g_object_unref(body);
    g_object_unref(request);
  }

  // Copies the bytes gathered in the memory stream; with no body stream it answers an empty
  // string.
  std::string take_body() {
    if (!body) return {};
    auto* memory = G_MEMORY_OUTPUT_STREAM(body);
    return std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                       g_memory_output_stream_get_data_size(memory));
  }

  WebKitURISchemeRequest* request;
  // Stays null when the request has no body; `handle_command` creates the stream only when there
  // is input.
  GOutputStream* body = nullptr;
  std::string name;
  std::function<void(CommandCall)> dispatch;
  std::string window_label;
};

// A reference to a request that is let go of on the main thread, wherever its
// last holder drops it (a reply dropped unanswered on a lane, say).
using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;

// Adds a reference whose release is queued to the main thread, so dropping the last copy on a
// worker thread never unrefs the request there.
HeldRequest hold_request(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return HeldRequest(
      request, [](WebKitURISchemeRequest* held) { run_on_main([held] { g_object_unref(held); }); });
}

// Success becomes 200 with the JSON text, and an error becomes 400 with its message.
void send_reply(HeldRequest& request, Result<std::string> outcome) {
  if (outcome) {
    finish(request.get(), 200, "OK", "application/json", std::move(*outcome));
  } else {
    finish_text(request.get(), 400, "Bad Request", std::move(outcome.error()));
  }
}

// A refused shell-service call: 403 with the reason.
void send_refusal(HeldRequest& request, std::string text) {
  finish_text(request.get(), 403, "Forbidden", std::move(text));
}

void deliver_command(std::unique_ptr<PendingCommand> pending) {
  // Without an `on_command` handler the request is answered 503 at once. The pending command then
  // drops its reference on return.
  if (!pending->dispatch) {
    finish_text(pending->request, 503, "Service Unavailable", "Mivra is not ready");
    return;
  }
  // The reply and the refusal share the one answer.
  auto held = std::make_shared<HeldAnswer<HeldRequest>>(hold_request(pending->request));
  CommandCall call{std::move(pending->name), pending->take_body(),
                   reply_on_main<Result<std::string>>(held, run_on_main, &send_reply)};
  // The test hook sees the call before `refuse` and the window label are set.
  shell_test_hooks::trace_command(call);
  call.refuse = reply_on_main<std::string>(held, run_on_main, &send_refusal);
  call.window_label = std::move(pending->window_label);
  // The pending command is destroyed on return and drops its own reference, while the held answer
  // keeps the request alive until a reply is sent.
  pending->dispatch(std::move(call));
}

}  // namespace

void GtkShell::Impl::handle_command(WebKitURISchemeRequest* request) {
  // Gathers what `admit` judges: the method, the path, the Origin header, whether the request came
  // from this shell's view, and the page it shows. `admit` answers the command name, or a status
  // and text.
  app_scheme::CommandRequest gate;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  gate.method = method ? method : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  gate.path = path ? path : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) gate.origin = origin;
  }
  // False once `close_interface` or the window's destruction has cleared `view`.
  gate.from_app_view = view && webkit_uri_scheme_request_get_web_view(request) == view;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  gate.page_address = page ? page : "";
  auto admitted = app_scheme::admit(gate);
  if (!admitted) {
    // The reason phrase is "Forbidden" whatever status `admit` chose.
    finish_text(request, admitted.error().status, "Forbidden", admitted.error().text);
    return;
  }

  GInputStream* input = webkit_uri_scheme_request_get_http_body(request);
  auto pending = std::make_unique<PendingCommand>(request, std::move(*admitted), options.on_command,
                                                  options.window.label);
  // A request without a body stream is delivered at once with an empty body.
  if (!input) {
    deliver_command(std::move(pending));
    return;
  }
  // Splicing into a resizable memory stream gathers the whole body; both streams are closed when
  // the splice ends.
  pending->body = g_memory_output_stream_new_resizable();
  GOutputStream* body = pending->body;
  // The splice's callback takes the pending command back into an owner.
  g_output_stream_splice_async(
      body, input,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership released below. On a splice error the request gets 400 with GLib's
        // message, and the pending command is freed, dropping its references.
        std::unique_ptr<PendingCommand> pending(static_cast<PendingCommand*>(data));
        GError* error = nullptr;
        g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
        if (error) {
          finish_text(pending->request, 400, "Bad Request", error->message);
          g_error_free(error);
          return;
        }
        deliver_command(std::move(pending));
      },
      pending.release());
  g_object_unref(input);  // the splice holds its own reference
}

}  // namespace platform
