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
#include "net/https.h"
#include "platform/linux/app_activation.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/desktop_identity.h"
#include "platform/linux/desktop_ports_gtk.h"
#include "platform/linux/file_icon_gio.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/notifier_libnotify.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/trash_gio.h"
#include "platform/linux/tray_appindicator.h"
#include "platform/media_server.h"
#include "platform/start_trace.h"
#include "platform/updater/bundle.h"
#include "platform/updater/self_updater.h"
#include "store/base/paths.h"
#include "store/logger.h"

namespace app {

namespace {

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
// ever contacts an update server.
std::shared_ptr<platform::Updater> self_updater(const platform::Process& process) {
  if (!config::updater_enabled()) return nullptr;
  config::UpdaterConfig configured = config::updater();
  updater::Settings settings;
  settings.manifest_url = configured.endpoints.front();
  settings.pubkey = configured.pubkey;
  settings.current_version = std::string(config::kVersion);
  settings.bundle = process.executable().parent_path();
  settings.extra_ca = net::test_ca_for_url(settings.manifest_url);
  // A download or install that a crash interrupted left its staging folder.
  updater::remove_stale_staging(settings.bundle);
  return updater::make_self_updater(std::move(settings));
}

// A copy that runs already shows its window; this one then goes on and finds
// the bridge taken, as any second launch does. Asked beside the start, since
// only that copy acts on the answer.
std::shared_future<void> ask_running_copy() {
  auto asked = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = asked->get_future().share();
  std::thread([asked] {
    try {
      (void)platform::activate_running_copy(std::string(config::kAppId), std::chrono::seconds(1));
    } catch (...) {
      // Nothing to show; the second launch finds the bridge taken either way.
    }
    platform::trace_start("running copy asked");
    asked->set_value();
  }).detach();
  return done;
}

}  // namespace

void run(int argc, char** argv) {
  platform::trace_start("run");
  std::shared_future<void> running_copy_asked = ask_running_copy();
  Context context = make_context();
  platform::trace_start("context built");

  // Shared by the hook, the commands and the exit event for the life of the process.
  static AppState state;
  static std::unique_ptr<PageBackend> backend;
  auto runtime = std::make_shared<Runtime>();

  platform::ShellOptions options = shell_options(context);
  // Local files for the page. Without the media server the window still runs,
  // with images but no playback.
  options.asset_roots = config::asset_roots();
  static std::unique_ptr<platform::MediaServer> media;
  if (auto started =
          platform::MediaServer::start(options.asset_roots, std::string(config::kAppOrigin))) {
    media = std::move(*started);
    options.media_base = media->base();
  } else {
    logger::write("Could not start the media server: " + started.error());
  }
  // One launcher of outside links for the window and the commands.
  std::shared_ptr<platform::Opener> opener = platform::make_gio_opener();
  options.opener = opener;
  options.on_command = [](platform::CommandCall call) {
    // Without a job queue nothing runs.
    if (!backend) {
      call.reply(fail(std::string(kCouldNotOpen)));
      return;
    }
    backend->handle(ServiceCall{std::move(call.name), std::move(call.body),
                                std::move(call.window_label), true, std::move(call.reply),
                                std::move(call.refuse)});
  };
  auto built = platform::GtkShell::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "failed to build Mivra: %s\n", built.error().c_str());
    std::exit(101);
  }
  static std::unique_ptr<platform::GtkShell> shell = std::move(*built);
  platform::name_application(std::string(config::kAppId), std::string(config::kProductName),
                             std::string(config::kProductName));

  platform::AppHandle app{
      .windows = shell->windows(),
      .notifier = platform::make_libnotify_notifier(std::string(config::kProductName)),
      .trash = platform::make_gio_trash(),
      .clipboard = platform::make_gtk_clipboard(),
      .opener = opener,
      .file_icon = platform::make_gio_file_icon(),
      .settings_file = paths::settings_file(),
      .tray = platform::make_appindicator_tray(paths::cache_dir()),
      .login_items = platform::make_xdg_login_items(paths::config_home() / "autostart"),
      .process = platform::make_process(argc, argv, [](int status) { shell->exit(status); }),
      .settings_opener = platform::make_settings_opener(platform::notification_settings_programs()),
  };
  platform::trace_start("ports made");
  shell->set_close_handler(
      [app](std::string_view label) { return desktop_setup::window_event(app, label); });

  const StartSteps steps{
      .bind_bridge = []() -> Result<BridgeStarter> {
        auto listener = bridge::bind(bridge_port());
        if (!listener) return fail(listener.error());
        auto held = std::make_shared<std::unique_ptr<bridge::Listener>>(std::move(*listener));
        return BridgeStarter([held](const jobs::JobQueue& queue) {
          // A bridge that cannot keep serving says so as a failed start would.
          bridge::start(std::move(*held), bridge::queue_of(queue),
                        bridge::Restarts{.gave_up = [](std::string text) {
                          platform::run_on_main([text = std::move(text)] {
                            shell->message_dialog(std::string(kCouldNotOpen), text, [] {});
                          });
                        }});
        });
      },
      .create_queue =
          [app] {
            platform::trace_start("bridge bound");
            auto queue = create_queue(app);
            platform::trace_start("queue created");
            return queue;
          },
      .desktop_setup =
          [app] {
            auto done = desktop_setup::setup(app);
            platform::trace_start("desktop set up");
            return done;
          },
      .log = &log_text,
  };

  const auto report_failure = [](const std::string& text) {
    std::fprintf(stderr, "Mivra could not start: %s\n", text.c_str());
    report_failed_start(*shell, text, &log_text);
  };
  // The set-up hook in two parts: the bridge and the queue before the web
  // view is made, so the bridge answers while the page's web process starts;
  // the desktop set-up once window "main" shows.
  shell->run(
      [&steps, report_failure]() -> bool {
        Status status = start_back_end(*shell, state, steps);
        platform::trace_start("back end started");
        if (!status) {
          report_failure(status.error());
          return false;
        }
        return state.queue().has_value();  // a refused bridge: only the dialog runs
      },
      [&steps, report_failure, app, runtime, running_copy_asked] {
        if (Status status = set_up_desktop(*shell, steps); !status) {
          report_failure(status.error());
          shell->close_interface();
          return;
        }
        auto queue = state.queue();
        if (!queue) return;
        backend = std::make_unique<PageBackend>(
            *queue, app, runtime,
            PagePorts{
                .dialog = platform::make_gtk_file_dialog(shell->window_widget()),
                .gestures =
                    platform::make_gtk_view_gestures(shell->window_widget(), shell->view_widget()),
                .drops = platform::make_gtk_file_drops(shell->view_widget()),
                .updater = self_updater(*app.process),
            });
        platform::trace_start("back end ready");
        // This copy answers later launches only after it asked a running one.
        running_copy_asked.wait();
        platform::serve_activation(std::string(config::kAppId),
                                   [app] { desktop_setup::show_main(app); });
      },
      [] { on_exit(state); });
}

}  // namespace app
