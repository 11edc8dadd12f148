// The desktop file icon drawn from the icon theme on disk into a 64 × 64 PNG.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/linux/file_icon_gio.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::pair<int, int> png_size(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!image) {
    if (error) g_error_free(error);
    return {0, 0};
  }
  const std::pair<int, int> size{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
  g_object_unref(image);
  return size;
}

TEST(GioFileIconTest, DrawsTheTypesIconWithoutOpeningTheFile) {
  test_support::TempDir dir;
  auto icons = platform::make_gio_file_icon();
  // A FIFO named like audio: only the name is looked at, so nothing blocks.
  const fs::path fifo = dir / "song.m4a";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, fs::path> rows[] = {
      {fifo, dir / "song.icon.png"},
      {dir / "clip.mp4", dir / "clip.icon.png"},
      {dir / "no-extension", dir / "plain.icon.png"},
  };
  for (const auto& [file, image] : rows) {
    ASSERT_TRUE(icons->render(file, image)) << file;
    EXPECT_EQ(png_size(image), (std::pair<int, int>{64, 64})) << file;
  }
  EXPECT_EQ(icons->render(dir / "clip.mp4", dir / "missing" / "x.png").error(),
            "Could not save the file icon");
}

}  // namespace
