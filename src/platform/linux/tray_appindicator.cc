#include "platform/linux/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "store/base/desktop_text.h"
#include "store/base/files.h"

namespace platform {

namespace {

// The pixels as a PNG file, replaced atomically so a tray host never reads half of it.
Result<std::filesystem::path> write_icon(const std::filesystem::path& folder,
                                         const TraySpec& spec) {
  const int size = spec.icon_size;
  if (size <= 0 || spec.icon_rgba.size() != static_cast<std::size_t>(size) * size * 4) {
    return fail(std::string(desktop_text::kTrayIconWrongSize));
  }
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(spec.icon_rgba.data()),
                               GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(image, &png, &length, "png", &error, nullptr);
  g_object_unref(image);
  if (!encoded) {
    std::string text = error ? error->message : std::string(desktop_text::kTrayIconNotDrawn);
    g_clear_error(&error);
    return fail(text);
  }
  std::string bytes(png, length);
  g_free(png);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(files::error_text(ec.value()));
  std::filesystem::path file = folder / (spec.id + "-tray.png");
  if (Status written = files::write_durably(file, bytes, 0644); !written)
    return fail(written.error());
  return file;
}

class AppIndicatorTray final : public Tray {
 public:
  explicit AppIndicatorTray(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Status build(TraySpec spec) override {
    if (indicator_) return fail(std::string(desktop_text::kTrayIconExists));
    auto icon = write_icon(folder_, spec);
    if (!icon) return fail(icon.error());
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
    }
    gtk_widget_show_all(menu);

    // Without a tray host the indicator simply stays unseen; that is no failure.
    indicator_ = app_indicator_new(spec.id.c_str(), icon->c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail(std::string(desktop_text::kTrayIconNotMade));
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
  std::function<void(std::string_view)> on_menu_;
};

}  // namespace

std::shared_ptr<Tray> make_appindicator_tray(std::filesystem::path cache_folder) {
  return std::make_shared<AppIndicatorTray>(std::move(cache_folder));
}

}  // namespace platform
