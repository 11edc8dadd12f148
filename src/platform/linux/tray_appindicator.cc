#include "platform/linux/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>
#include <vector>

#include "platform/desktop_entry.h"
#include "store/base/desktop_text.h"

namespace platform {

namespace {

// A PNG beside the SVG for hosts that cannot draw SVG; GTK's icon look-up falls
// back from "<id>-symbolic" to "<id>".
constexpr int kFallbackSize = 24;

// Hosts that search only the folder they are given still need the theme's
// folders listed.
constexpr std::string_view kThemeIndex =
    "[Icon Theme]\n"
    "Name=Hicolor\n"
    "Comment=Mivra's system tray icon\n"
    "Directories=scalable/apps,24x24/apps\n"
    "\n"
    "[scalable/apps]\n"
    "Size=24\n"
    "MinSize=8\n"
    "MaxSize=512\n"
    "Type=Scalable\n"
    "Context=Applications\n"
    "\n"
    "[24x24/apps]\n"
    "Size=24\n"
    "Type=Fixed\n"
    "Context=Applications\n";

std::string gerror_text(GError*& error, std::string_view otherwise) {
  std::string text = error && error->message ? error->message : std::string(otherwise);
  g_clear_error(&error);
  return text;
}

Result<std::string> render_png(std::string_view svg, int size) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  if (!loader) return fail(gerror_text(error, "SVG pictures cannot be drawn here"));
  gdk_pixbuf_loader_set_size(loader, size, size);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                               svg.size(), &error);
  // The loader is closed once whatever happened; a second error is not wanted.
  const bool read = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) && written;
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  gchar* png = nullptr;
  gsize length = 0;
  const bool encoded =
      image && gdk_pixbuf_save_to_buffer(image, &png, &length, "png", &error, nullptr);
  g_object_unref(loader);
  if (!encoded) return fail(gerror_text(error, desktop_text::kTrayIconNotDrawn));
  std::string bytes(png, length);
  g_free(png);
  return bytes;
}

// The theme folder: the SVG, the index, and the PNG drawn anew only when the
// SVG changed, so a usual start reads three small files and writes none.
Status write_icon_theme(const std::filesystem::path& root, const TraySpec& spec) {
  if (spec.icon_svg.empty()) return fail(std::string(desktop_text::kTrayIconArtMissing));
  const std::filesystem::path theme = root / "hicolor";
  auto svg =
      refresh_file(theme / "scalable" / "apps" / (tray_icon_name(spec.id) + ".svg"), spec.icon_svg);
  if (!svg) return fail(svg.error());
  if (auto index = refresh_file(theme / "index.theme", kThemeIndex); !index) {
    return fail(index.error());
  }
  const std::filesystem::path png = theme / "24x24" / "apps" / (spec.id + ".png");
  std::error_code ec;
  if (!*svg && std::filesystem::exists(png, ec)) return {};
  // Without an SVG loader there is no PNG either; the SVG alone still serves.
  auto drawn = render_png(spec.icon_svg, kFallbackSize);
  if (!drawn) return {};
  if (auto written = refresh_file(png, *drawn); !written) return fail(written.error());
  return {};
}

class AppIndicatorTray final : public Tray {
 public:
  explicit AppIndicatorTray(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The menu's items call back into this object: they must not outlive it
  // connected, nor the icon stay on the panel.
  ~AppIndicatorTray() override {
    for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
    if (indicator_) g_object_unref(indicator_);
  }
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  Status build(TraySpec spec) override {
    if (indicator_) return fail(std::string(desktop_text::kTrayIconExists));
    const std::filesystem::path theme = folder_ / "tray-icons";
    if (Status written = write_icon_theme(theme, spec); !written) return written;
    on_menu_ = std::move(spec.on_menu);

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(entry), "mivra-item", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
            auto* tray = static_cast<AppIndicatorTray*>(self);
            auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "mivra-item"));
            if (tray->on_menu_ && id) tray->on_menu_(id);
          }),
          this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      items_.push_back(entry);
    }
    gtk_widget_show_all(menu);

    // Without a tray host the indicator simply stays unseen; that is no failure.
    indicator_ = app_indicator_new(spec.id.c_str(), tray_icon_name(spec.id).c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail(std::string(desktop_text::kTrayIconNotMade));
    app_indicator_set_icon_theme_path(indicator_, theme.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  bool exists() const override { return indicator_ != nullptr; }

  Status set_visible(bool visible) override {
    if (!indicator_) return fail(std::string(desktop_text::kTrayIconMissing));
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

 private:
  std::filesystem::path folder_;
  AppIndicator* indicator_ = nullptr;
  // Owned by the menu, which lives on in GTK's list of toplevel windows.
  std::vector<GtkWidget*> items_;
  std::function<void(std::string_view)> on_menu_;
};

}  // namespace

std::string tray_icon_name(const std::string& id) {
  return id + "-symbolic";
}

std::shared_ptr<Tray> make_appindicator_tray(std::filesystem::path cache_folder) {
  return std::make_shared<AppIndicatorTray>(std::move(cache_folder));
}

}  // namespace platform
