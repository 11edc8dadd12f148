#include "app/run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "app/context.h"
#include "app/page_backend.h"
#include "app/queue.h"
#include "app/shell_services.h"
#include "app/startup.h"
#include "bridge/bridge.h"
#include "bridge/queue.h"
#include "config/addresses.h"
#include "config/app_config.h"
#include "config/asset_scope.h"
#include "desktop_setup/setup.h"
#include "library/scan.h"
#include "net/https.h"
#include "platform/linux/app_activation.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/desktop_identity.h"
#include "platform/linux/desktop_ports_gtk.h"
#include "platform/linux/file_icon_gio.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/notifier_dbus.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/trash_gio.h"
#include "platform/linux/tray_appindicator.h"
#include "platform/media_server.h"
#include "platform/start_trace.h"
#include "platform/updater/bundle.h"
#include "platform/updater/self_updater.h"
#include "store/base/paths.h"
#include "store/base/thread_group.h"
#include "store/logger.h"
#include "store/settings.h"

namespace app {

namespace {

constexpr int kShellFailedStatus = 101;

platform::ShellOptions shell_options(const Context& context) {
  const config::WindowConfig& window = context.window;
  platform::ShellOptions options;
  options.window = platform::WindowSpec{
      .label = window.label,
      .title = window.title,
      .width = window.width,
      .height = window.height,
      .min_width = window.min_width,
      .min_height = window.min_height,
      .hide_title = window.overlay_title_bar,
      .light_theme = window.light_theme,
      .background = window.background,
      .icon_png = context.window_icon,
  };
  options.page = window.page;
  options.get_file =
      [get = context.get_file](std::string_view path) -> std::optional<platform::ServedFile> {
    auto file = get(path);
    if (!file) return std::nullopt;
    return platform::ServedFile{std::move(file->bytes), std::move(file->content_type)};
  };
  options.content_policy = context.content_policy;
  options.website_origin = config::website_origin();
  options.frame_origins = config::player_embed_origins();
  options.frame_origins.insert(options.frame_origins.begin(), config::website_origin());
  options.web_data_dir = paths::data_dir() / "webview";
  options.web_cache_dir = paths::cache_dir() / "webview";
  return options;
}

void log_text(std::string_view text) {
  logger::write(text);
}

// The bridge's fixed port; builds with test hooks may move it so that test
// runs on one machine do not answer each other.
std::uint16_t bridge_port() {
#ifdef MIVRA_TEST_HOOKS
  if (const char* text = std::getenv("MIVRA_TEST_BRIDGE_PORT"); text && *text) {
    char* end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    if (*end == '\0' && port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  }
#endif
  return bridge::kPort;
}

// The page's self-updater; none when this build has no update key, so nothing
// ever contacts an update server. Its transfers end with `halt`.
std::shared_ptr<platform::Updater> self_updater(const platform::Process& process,
                                                std::shared_ptr<const net::Halt> halt) {
  if (!config::updater_enabled()) return nullptr;
  config::UpdaterConfig configured = config::updater();
  updater::Settings settings;
  settings.manifest_url = configured.endpoints.front();
  settings.pubkey = configured.pubkey;
  settings.current_version = std::string(config::kVersion);
  settings.bundle = process.executable().parent_path();
  settings.extra_ca = net::test_ca_for_url(settings.manifest_url);
  settings.halt = std::move(halt);
  // A download or install that a crash interrupted left its staging folder.
  updater::remove_stale_staging(settings.bundle);
  return updater::make_self_updater(std::move(settings));
}

// A copy that runs already shows its window; this one then goes on and finds
// the bridge taken, as any second launch does. Asked beside the start, since
// only that copy acts on the answer.
std::thread ask_running_copy(std::promise<void> asked) {
  return std::thread([asked = std::move(asked)]() mutable {
    try {
      (void)platform::activate_running_copy(std::string(config::kAppId), std::chrono::seconds(1));
    } catch (...) {
      // Nothing to show; the second launch finds the bridge taken either way.
    }
    platform::trace_start("running copy asked");
    asked.set_value();
  });
}

}  // namespace

// Everything long-lived that the process holds: built at start, handed to
// each module as a parameter, and ended in order at exit.
class Application {
 public:
  Application(int argc, char** argv);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the window until it exits and ends what must end; answers the exit
  // status, 101 when the shell could not be built.
  int run();

 private:
  bool build_shell(platform::ShellOptions options);
  platform::AppHandle make_ports(int argc, char** argv);
  StartSteps start_steps();
  void start_page_backend();
  void report_failure(const std::string& text);
  void stop();

  std::promise<void> asked_;
  std::shared_future<void> running_copy_asked_ = asked_.get_future().share();
  std::thread running_copy_;
  // Ends every outside transfer of the commands and the updater at exit.
  std::shared_ptr<net::Halt> transfers_ = std::make_shared<net::Halt>();
  Context context_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
  std::unique_ptr<platform::MediaServer> media_;
  // One launcher of outside links for the window and the commands.
  std::shared_ptr<platform::Opener> opener_ = platform::make_gio_opener();
  // Told when the main loop ends, so no command waits on it after.
  std::shared_ptr<platform::LoopClipboard> clipboard_ = platform::make_gtk_clipboard();
  std::unique_ptr<platform::GtkShell> shell_;
  platform::AppHandle app_;
  AppState state_;
  std::unique_ptr<bridge::Server> bridge_;
  // The extension's signs of life: noted by the bridge, read by the window.
  std::shared_ptr<bridge::Presence> extension_ = std::make_shared<bridge::Presence>();
  std::shared_ptr<library::LibraryScanCache> scans_ = std::make_shared<library::LibraryScanCache>();
  // Start-up work that leaves the main thread (the desktop entry's files).
  threads::Group background_;
  std::unique_ptr<PageBackend> backend_;
};

Application::Application(int argc, char** argv) {
  platform::trace_start("run");
  running_copy_ = ask_running_copy(std::move(asked_));
  auto context = make_context();
  if (!context) {
    // Ends as a shell that cannot be built does.
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return;
  }
  context_ = std::move(*context);
  platform::trace_start("context built");

  platform::ShellOptions options = shell_options(context_);
  // Local files for the page. Without the media server the window still runs,
  // with images but no playback.
  options.asset_roots = config::asset_roots();
  if (auto started =
          platform::MediaServer::start(options.asset_roots, std::string(config::kAppOrigin))) {
    media_ = std::move(*started);
    options.media_base = media_->base();
  } else {
    logger::write("Could not start the media server: " + started.error());
  }
  if (!build_shell(std::move(options))) return;
  app_ = make_ports(argc, argv);
  platform::trace_start("ports made");
  shell_->set_close_handler(
      [app = app_](std::string_view label) { return desktop_setup::window_event(app, label); });
}

bool Application::build_shell(platform::ShellOptions options) {
  options.opener = opener_;
  options.on_command = [this](platform::CommandCall call) {
    // Without a job queue nothing runs.
    if (!backend_) {
      call.reply(fail(std::string(kCouldNotOpen)));
      return;
    }
    backend_->handle(ServiceCall{std::move(call.name), std::move(call.body),
                                 std::move(call.window_label), true, std::move(call.reply),
                                 std::move(call.refuse)});
  };
  auto built = platform::GtkShell::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "failed to build Mivra: %s\n", built.error().c_str());
    return false;
  }
  shell_ = std::move(*built);
  platform::name_application(std::string(config::kAppId), std::string(config::kProductName),
                             std::string(config::kProductName));
  return true;
}

platform::AppHandle Application::make_ports(int argc, char** argv) {
  return platform::AppHandle{
      .windows = shell_->windows(),
      .notifier = platform::make_dbus_notifier(std::string(config::kProductName)),
      .trash = platform::make_gio_trash(),
      .clipboard = clipboard_,
      .opener = opener_,
      .file_icon = platform::make_gio_file_icon(),
      .settings = std::make_shared<settings::SettingsFile>(paths::settings_file()),
      .tray = platform::make_appindicator_tray(paths::cache_dir()),
      .login_items = platform::make_xdg_login_items(paths::config_home() / "autostart"),
      .process = platform::make_process(argc, argv, [this](int status) { shell_->exit(status); }),
      .settings_opener = platform::make_settings_opener(platform::notification_settings_programs()),
  };
}

StartSteps Application::start_steps() {
  return StartSteps{
      .bind_bridge = [this]() -> Result<BridgeStarter> {
        auto listener = bridge::bind(bridge_port());
        if (!listener) return fail(listener.error());
        auto held = std::make_shared<std::unique_ptr<bridge::Listener>>(std::move(*listener));
        return BridgeStarter([this, held](const jobs::JobQueue& queue) {
          // A bridge that cannot keep serving says so as a failed start would.
          bridge_ =
              bridge::start(std::move(*held), bridge::queue_of(queue), extension_,
                            bridge::Restarts{.gave_up = [this](std::string text) {
                              platform::run_on_main([this, text = std::move(text)] {
                                shell_->message_dialog(std::string(kCouldNotOpen), text, [] {});
                              });
                            }});
        });
      },
      .create_queue =
          [this] {
            platform::trace_start("bridge bound");
            auto queue = create_queue(app_);
            platform::trace_start("queue created");
            return queue;
          },
      .desktop_setup =
          [this] {
            auto done = desktop_setup::setup(app_, background_);
            platform::trace_start("desktop set up");
            return done;
          },
      .log = &log_text,
  };
}

void Application::report_failure(const std::string& text) {
  std::fprintf(stderr, "Mivra could not start: %s\n", text.c_str());
  report_failed_start(*shell_, text, &log_text);
}

void Application::start_page_backend() {
  auto queue = state_.queue();
  if (!queue) return;
  backend_ = std::make_unique<PageBackend>(
      Services{.queue = *queue,
               .app = app_,
               .scans = scans_,
               .support = std::make_shared<SupportContext>(transfers_),
               .tools = runtime_->tools,
               .extension = extension_},
      runtime_,
      PagePorts{
          .dialog = platform::make_gtk_file_dialog(shell_->window_widget()),
          .gestures =
              platform::make_gtk_view_gestures(shell_->window_widget(), shell_->view_widget()),
          .drops = platform::make_gtk_file_drops(shell_->view_widget()),
          .updater = self_updater(*app_.process, transfers_),
      });
  platform::trace_start("back end ready");
  // This copy answers later launches only after it asked a running one.
  running_copy_asked_.wait();
  // The activation lives as long as the process, so it holds only the window
  // list: a copy of the handle would keep every port past the application.
  platform::serve_activation(std::string(config::kAppId), [windows = std::weak_ptr(app_.windows)] {
    desktop_setup::show_main(platform::AppHandle{.windows = windows.lock()});
  });
}

int Application::run() {
  if (!shell_) {
    stop();
    return kShellFailedStatus;
  }
  const StartSteps steps = start_steps();
  // The set-up hook in two parts: the bridge and the queue before the web
  // view is made, so the bridge answers while the page's web process starts;
  // the desktop set-up once window "main" shows.
  const int status = shell_->run(
      [this, &steps]() -> bool {
        Status started = start_back_end(*shell_, state_, steps);
        platform::trace_start("back end started");
        if (!started) {
          report_failure(started.error());
          return false;
        }
        return state_.queue().has_value();  // a refused bridge: only the dialog runs
      },
      [this, &steps] {
        if (Status desktop = set_up_desktop(*shell_, steps); !desktop) {
          report_failure(desktop.error());
          shell_->close_interface();
          return;
        }
        start_page_backend();
      },
      [this] {
        clipboard_->loop_ended();
        on_exit(state_);
      });
  stop();
  return status;
}

// The exit event has cancelled every job (files kept for the next start).
// Now the running-copy question is joined (it asks for a second at most),
// and the back end ends in order: the outside transfers are halted, the
// queue's worker, timers, warm-ups and telemetry flusher end, the start-up
// work is joined and the folder scans are told to stop (a scan stalled on
// the file system ends on its own, owning what it touches). Then the command
// lanes end: their tools are killed and the calls not started are dropped
// (the window takes no more answers). The bridge stops last, so its port
// stays taken until nothing of this copy still publishes. Then the back end
// goes; the shell goes last, with the application. Nothing here waits on the
// network or on a tool: cancelled jobs break off their transfers and tools,
// halted requests end at once, the lanes' tools die with the stop.
void Application::stop() {
  if (running_copy_.joinable()) running_copy_.join();
  std::optional<jobs::JobQueue> queue = state_.queue();
  end_back_end(BackEnd{.transfers = transfers_.get(),
                       .queue = queue ? &*queue : nullptr,
                       .background = &background_,
                       .scans = scans_.get(),
                       .runtime = runtime_.get(),
                       .bridge = bridge_.get()});
  backend_.reset();
  runtime_.reset();
}

int run(int argc, char** argv) {
  Application application(argc, argv);
  return application.run();
}

}  // namespace app
