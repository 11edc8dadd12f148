/*
 * Wires the application shell at start-up. setup copies background mode from the settings into the
 * shared flag and builds the tray with Open and Quit entries. It hides the main window when
 * launched in background mode with the background argument, and may register a desktop entry on a
 * background thread. window_event later turns a close of the main window into a hide while
 * background mode is on, and menu_event routes the tray's choices.
 */
#include "desktop_setup/setup.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "desktop_setup/tray_icon_art.h"
#include "store/base/paths.h"
#include "store/logger.h"
#include "store/settings.h"
#include "web_assets/web_assets.h"

namespace desktop_setup {

namespace {

#ifdef MIVRA_TEST_HOOKS
constexpr bool kTestHooks = true;
#else
constexpr bool kTestHooks = false;
#endif

// One embedded file, or nothing when the table answers with another (the page).
std::optional<std::string> embedded(std::string_view path) {
  auto file = web_assets::get(path);
  // The asset table may answer a path with another file, so only an exact path match counts.
  if (!file || file->path != path) return std::nullopt;
  return std::move(file->bytes);
}

constexpr std::string_view kNotRegistered = "Could not add Mivra to the application list: ";

bool this_copy_registers(const platform::Process& process) {
  const auto args = process.args();
  const char* variable = std::getenv(std::string(platform::kRegisterDesktopVariable).c_str());
  return platform::registers_desktop_entry({.executable = process.executable(),
                                            .args = args,
                                            .variable = variable ? variable : "",
                                            .test_hooks = kTestHooks});
}

// The entry's files are flushed to disk: never on the main thread's way to
// showing the window.
void start_desktop_registration(std::filesystem::path program, threads::Group& background) {
  // The lambda owns its copy of the path, since it runs after this function returns. Every
  // exception is caught and logged, so none escapes the worker thread.
  auto body = [program = std::move(program)] {
    try {
      // The user's data folder, where settings.json has its own folder too.
      auto written = platform::register_desktop_entry(paths::app_data_dir().parent_path(),
                                                      desktop_entry(program));
      if (!written) logger::write(std::string(kNotRegistered) + written.error());
    } catch (const std::exception& error) {
      logger::write(std::string(kNotRegistered) + error.what());
    } catch (...) {
      logger::write(std::string(kNotRegistered) + "unknown failure");
    }
  };
  // When the group cannot start a thread, registration is skipped and only logged.
  if (!background.start(std::move(body))) {
    logger::write(std::string(kNotRegistered) + "no thread to write it on");
  }
}

}  // namespace

std::string tray_icon() {
  return std::string(kTrayIconSvg);
}

platform::DesktopEntrySpec desktop_entry(const std::filesystem::path& program) {
  platform::DesktopEntrySpec spec{
      .app_id = std::string(config::kAppId),
      .name = std::string(config::kProductName),
      .program = program,
      .window_class = std::string(config::kProductName),
  };
  // Sizes missing from the assets are left out, so the spec may carry fewer than four icons, or
  // none.
  for (const char* size : {"64", "128", "256", "512"}) {
    if (auto png = embedded(std::string("/brand/mivra-mark-") + size + ".png")) {
      // For size "64" this adds an entry named "64x64" with the extension ".png".
      spec.icons.push_back({std::string(size) + "x" + size, ".png", std::move(*png)});
    }
  }
  return spec;
}

void show_main(const platform::AppHandle& app) {
  if (!app.windows) return;
  // The results of show and focus are ignored; a missing window simply does nothing.
  if (auto main = app.windows->find(config::kMainWindow)) {
    (void)main->show();
    (void)main->set_focus();
  }
}

void menu_event(const platform::AppHandle& app, std::string_view id) {
  if (id == "open") {
    show_main(app);
  } else if (id == "quit" && app.process) {
    app.process->exit(0);
  }
}

Status setup(const platform::AppHandle& app, threads::Group& registration) {
  auto store = app.settings->open();
  if (!store) return fail(store.error());
  // Read before the tray is built, so the icon starts in the stored state.
  const bool background = settings::is_on(**store, settings::kBackground);
  *app.background_mode = background;

  if (app.tray) {
    platform::TraySpec spec{
        .id = std::string(kTrayId),
        .icon_svg = tray_icon(),
        .menu = {{"open", "Open Mivra"}, {"quit", "Quit Mivra"}},
        // The tray keeps this for as long as it lives, and the handle owns the
        // tray: holding the handle here would keep every port alive for good.
        .on_menu =
            [windows = std::weak_ptr(app.windows),
             process = std::weak_ptr(app.process)](std::string_view id) {
              menu_event(platform::AppHandle{.windows = windows.lock(), .process = process.lock()},
                         id);
            },
    };
    if (Status built = app.tray->build(std::move(spec)); !built) return built;
    if (Status shown = app.tray->set_visible(background); !shown) return shown;
  }

  if (background && app.process && app.windows) {
    const auto args = app.process->args();
    // Hides only when the stored setting is on and this launch came with the background argument,
    // as the login item's does. A manual start in background mode still shows the window.
    if (std::ranges::find(args, kBackgroundArgument) != args.end()) {
      if (auto main = app.windows->find(config::kMainWindow)) {
        if (Status hidden = main->hide(); !hidden) return hidden;
      }
    }
  }
  // Whether to register is left to platform::registers_desktop_entry. It gets the executable, the
  // arguments, the environment variable (empty when unset) and the test-hook flag.
  if (app.process && this_copy_registers(*app.process)) {
    start_desktop_registration(app.process->executable(), registration);
  }
  return {};
}

bool window_event(const platform::AppHandle& app, std::string_view label) {
  // True means the close becomes a hide. That needs background mode on, the main window's label,
  // and a successful hide; any other case lets the close proceed.
  if (!*app.background_mode || label != config::kMainWindow || !app.windows) return false;
  auto main = app.windows->find(label);
  // A failed hide lets the close go ahead.
  return main && main->hide().has_value();
}

}  // namespace desktop_setup
