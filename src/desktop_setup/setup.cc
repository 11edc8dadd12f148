#include "desktop_setup/setup.h"

#include <algorithm>
#include <cmath>

#include "config/app_config.h"
#include "store/settings.h"

namespace desktop_setup {

std::string tray_icon() {
  std::string pixels(kTraySize * kTraySize * 4, '\0');
  for (int y = 0; y < kTraySize; ++y) {
    for (int x = 0; x < kTraySize; ++x) {
      const double dx = x - 11.5;
      const double dy = y - 11.5;
      const double distance = dx * dx + dy * dy;
      if (distance >= 30 && distance <= 110 && std::abs(dy) > dx) {
        pixels[(y * kTraySize + x) * 4 + 3] = static_cast<char>(255);
      }
    }
  }
  return pixels;
}

void show_main(const platform::AppHandle& app) {
  if (!app.windows) return;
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

Status setup(const platform::AppHandle& app) {
  auto store = settings::SettingsStore::open(app.settings_file);
  if (!store) return fail(store.error());
  const bool background = settings::is_on(**store, settings::kBackground);
  BACKGROUND = background;

  if (app.tray) {
    platform::TraySpec spec{
        .id = std::string(kTrayId),
        .icon_rgba = tray_icon(),
        .icon_size = kTraySize,
        .menu = {{"open", "Open Mivra"}, {"quit", "Quit Mivra"}},
        .on_menu = [app](std::string_view id) { menu_event(app, id); },
    };
    if (Status built = app.tray->build(std::move(spec)); !built) return built;
    if (Status shown = app.tray->set_visible(background); !shown) return shown;
  }

  if (background && app.process && app.windows) {
    const auto args = app.process->args();
    if (std::ranges::find(args, kBackgroundArgument) != args.end()) {
      if (auto main = app.windows->find(config::kMainWindow)) {
        if (Status hidden = main->hide(); !hidden) return hidden;
      }
    }
  }
  return {};
}

bool window_event(const platform::AppHandle& app, std::string_view label) {
  if (!BACKGROUND || label != config::kMainWindow || !app.windows) return false;
  auto main = app.windows->find(label);
  // A failed hide lets the close go ahead.
  return main && main->hide().has_value();
}

}  // namespace desktop_setup
