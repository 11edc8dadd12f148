/*
 * Opens files and links with GIO's default handlers, and reveals a file by asking the file
 * manager's D-Bus interface to show it, falling back to opening its containing folder.
 */
#include "platform/linux/opener_gio.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>

#include "platform/clipboard.h"
#include "platform/linux/session_bus.h"

namespace platform {
namespace {

// A file manager that does not answer quickly is skipped for the folder.
constexpr std::chrono::milliseconds kRevealTimeout{2000};

Status launch(const std::string& uri, const char* failure) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // A caller's failure text takes precedence over GIO's message; open_uri passes null so GIO's own
  // wording is reported.
  std::string text = failure ? failure : (error ? error->message : "Could not open link");
  if (error) g_error_free(error);
  return fail(std::move(text));
}

bool show_items(const std::string& uri) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // The file manager may be started for the call; true only when it answered within
  // kRevealTimeout.
  return call_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1", "ShowItems",
                          g_variant_new("(ass)", &uris, ""), kRevealTimeout, true);
}

class GioOpener final : public Opener {
 public:
  Status open_file(const std::string& path) override {
    return launch(file_uri(path), "Could not open file");
  }

  Status reveal_file(const std::string& path) override {
    if (show_items(file_uri(path))) return {};
    const auto slash = path.rfind('/');
    // For example "/a/b.txt" gives "/a", while "/b.txt" (slash at 0) or a bare name gives "/".
    const std::string folder =
        slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    return launch(file_uri(folder), "Could not open file");
  }

  Status open_uri(const std::string& uri) override { return launch(uri, nullptr); }
};

}  // namespace

std::shared_ptr<Opener> make_gio_opener() {
  return std::make_shared<GioOpener>();
}

}  // namespace platform
