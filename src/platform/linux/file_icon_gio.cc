/*
 * Renders a file-type icon for a path as a 64 × 64 PNG written to an image file. The content type
 * is guessed from the file name. Its themed icon names are looked up as .png or .svg files across
 * a fixed list of Adwaita and hicolor mimetype folders, then pixmaps. The first hit is scaled and
 * centred into a transparent square. When nothing is found or loading fails, a page icon drawn in
 * code is used instead.
 */
#include "platform/linux/file_icon_gio.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/base/files.h"

namespace platform {
namespace {

constexpr int kSize = 64;

// Order: full-colour names in the theme's order, then symbolic ones, and "text-x-generic" last in
// every case, so the list is never empty.
std::vector<std::string> icon_names(const std::filesystem::path& file) {
  std::vector<std::string> names;
  gboolean uncertain = FALSE;
  // Guessed from the name alone: reading the file could hang on a FIFO.
  gchar* type = g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain);
  GIcon* icon = type ? g_content_type_get_icon(type) : nullptr;
  g_free(type);
  if (icon && G_IS_THEMED_ICON(icon)) {
    const gchar* const* list = g_themed_icon_get_names(G_THEMED_ICON(icon));
    // Full-colour icons before the monochrome symbolic ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (const gchar* const* name = list; name && *name; ++name) {
        const bool symbolic = std::string_view(*name).ends_with("-symbolic");
        if (symbolic == (pass == 1)) names.emplace_back(*name);
      }
    }
  }
  if (icon) g_object_unref(icon);
  names.emplace_back("text-x-generic");
  return names;
}

// The order is the search preference: every Adwaita folder before any hicolor one, sizes from 64
// upward, then 48, scalable and 32. Within each size it searches the home, user data and system
// bases, and pixmaps come last.
std::vector<std::filesystem::path> icon_folders() {
  std::vector<std::filesystem::path> bases;
  bases.emplace_back(std::filesystem::path(g_get_home_dir()) / ".icons");
  bases.emplace_back(std::filesystem::path(g_get_user_data_dir()) / "icons");
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    bases.emplace_back(std::filesystem::path(*dir) / "icons");
  }
  std::vector<std::filesystem::path> folders;
  for (const char* theme : {"Adwaita", "hicolor"}) {
    for (const char* size :
         {"64x64", "96x96", "128x128", "256x256", "512x512", "48x48", "scalable", "32x32"}) {
      for (const auto& base : bases) folders.push_back(base / theme / size / "mimetypes");
    }
  }
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    folders.emplace_back(std::filesystem::path(*dir) / "pixmaps");
  }
  return folders;
}

// Names form the outer loop, so a better name in any folder beats a worse one anywhere; within a
// folder .png wins over .svg. A filesystem error counts as not found.
std::optional<std::filesystem::path> theme_file(const std::vector<std::string>& names) {
  const auto folders = icon_folders();
  for (const auto& name : names) {
    for (const auto& folder : folders) {
      for (const char* extension : {".png", ".svg"}) {
        std::filesystem::path candidate = folder / (name + extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
      }
    }
  }
  return std::nullopt;
}

// Writes 0xRRGGBBAA as four bytes in R, G, B, A order: 0x8A8A8AFF gives 8A 8A 8A FF.
void put(guchar* pixels, int stride, int x, int y, guint32 rgba) {
  guchar* p = pixels + y * stride + x * 4;
  p[0] = static_cast<guchar>(rgba >> 24);
  p[1] = static_cast<guchar>(rgba >> 16);
  p[2] = static_cast<guchar>(rgba >> 8);
  p[3] = static_cast<guchar>(rgba);
}

// A plain page with a folded corner, for a desktop without an icon theme.
GdkPixbuf* generic_icon() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  if (!pixbuf) return nullptr;
  gdk_pixbuf_fill(pixbuf, 0x00000000);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // The page spans x 12 to 51 and y 4 to 59. into_fold is positive above the diagonal from (37, 4)
  // to (51, 18): on row 4, x 38 to 51 are cut, and x 37 lies on the edge.
  constexpr int left = 12, right = 51, top = 4, bottom = 59, fold = 14;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const int into_fold = (x - (right - fold)) - (y - top);
      if (into_fold > 0) continue;  // cut corner
      const bool edge = x == left || x == right || y == top || y == bottom || into_fold == 0;
      put(pixels, stride, x, y, edge ? 0x8A8A8AFFu : 0xFAFAFAFFu);
    }
  }
  // The fold triangle widens by one pixel per row: row 4 covers x 37 only, row 18 covers x 37 to
  // 51. Its left column and bottom row are edge-grey.
  for (int y = top; y <= top + fold; ++y) {
    for (int x = right - fold; x <= right - fold + (y - top); ++x) {
      const bool edge = x == right - fold || y == top + fold;
      put(pixels, stride, x, y, edge ? 0x8A8A8AFFu : 0xDADADAFFu);
    }
  }
  return pixbuf;
}

// The theme file scaled into a transparent 64 × 64 square.
GdkPixbuf* theme_icon(const std::filesystem::path& file) {
  GError* error = nullptr;
  // The aspect ratio is kept, so the image fits within 64 × 64 but may be narrower or shorter.
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(file.c_str(), kSize, kSize, TRUE, &error);
  if (!loaded) {
    if (error) g_error_free(error);
    return nullptr;
  }
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  if (!square) {
    g_object_unref(loaded);
    return nullptr;
  }
  gdk_pixbuf_fill(square, 0x00000000);
  const int width = gdk_pixbuf_get_width(loaded);
  const int height = gdk_pixbuf_get_height(loaded);
  // Offsets centre the image: 48 × 64 lands at (8, 0); a scale of 1 copies it unscaled.
  gdk_pixbuf_composite(loaded, square, (kSize - width) / 2, (kSize - height) / 2, width, height,
                       (kSize - width) / 2, (kSize - height) / 2, 1, 1, GDK_INTERP_BILINEAR, 255);
  g_object_unref(loaded);
  return square;
}

class GioFileIcon final : public FileIcon {
 public:
  Status render(const std::filesystem::path& file, const std::filesystem::path& image) override {
    GdkPixbuf* pixbuf = nullptr;
    // A missing theme file or a failed load falls through to the drawn icon.
    if (const auto found = theme_file(icon_names(file))) pixbuf = theme_icon(*found);
    if (!pixbuf) pixbuf = generic_icon();
    if (!pixbuf) return fail("File icon unavailable");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
      if (error) g_error_free(error);
      return fail("File icon unavailable");
    }
    const std::string png(buffer, size);
    g_free(buffer);
    // Both encoding and writing failures end in an error; a success writes the whole PNG through
    // files::write_durably.
    if (!files::write_durably(image, png)) return fail("Could not save the file icon");
    return {};
  }
};

}  // namespace

std::shared_ptr<FileIcon> make_gio_file_icon() {
  return std::make_shared<GioFileIcon>();
}

}  // namespace platform
