/*
 * Moves a path to the desktop Trash with g_file_trash, returning GIO's message or a fixed text on
 * failure.
 */
#include "platform/linux/trash_gio.h"

#include <gio/gio.h>

#include <string>

namespace platform {
namespace {

class GioTrash : public Trash {
 public:
  Status move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // No cancellable is passed, so this blocks until GIO finishes.
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string text =
        error && error->message ? error->message : "Could not move the item to the Trash";
    if (error) g_error_free(error);
    return fail(text);
  }
};

}  // namespace

std::shared_ptr<Trash> make_gio_trash() {
  return std::make_shared<GioTrash>();
}

}  // namespace platform
