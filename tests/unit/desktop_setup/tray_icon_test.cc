// The system tray icon as panels draw it: its own colours over dark, mid and
// light panels, and recoloured the way GTK recolours symbolic icons. Each must
// leave enough of the ring at the 3:1 contrast the accessibility guidelines ask
// of non-text graphics.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "desktop_setup/setup.h"
#include "tests/support/temp_dir.h"

namespace desktop_setup {
namespace {

struct Colour {
  int r = 0, g = 0, b = 0;
};

struct Picture {
  int size = 0;
  std::vector<unsigned char> rgba;  // straight alpha, rows top to bottom
  int alpha(int x, int y) const { return rgba[(y * size + x) * 4 + 3]; }
};

std::optional<Picture> draw(const std::string& svg, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return std::nullopt;
  gdk_pixbuf_loader_set_size(loader, size, size);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                               svg.size(), nullptr);
  const bool read = gdk_pixbuf_loader_close(loader, nullptr) && written;
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> picture;
  if (image && gdk_pixbuf_get_has_alpha(image) && gdk_pixbuf_get_width(image) == size &&
      gdk_pixbuf_get_height(image) == size) {
    picture = Picture{size, {}};
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    for (int y = 0; y < size; ++y) {
      picture->rgba.insert(picture->rgba.end(), pixels + y * stride,
                           pixels + y * stride + size * 4);
    }
  }
  g_object_unref(loader);
  return picture;
}

// What GTK does with a "-symbolic" SVG: every shape filled with the panel's
// foreground colour.
std::string recoloured(const std::string& svg, const std::string& foreground) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(svg.data()), svg.size());
  std::string wrapped =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xi='http://www.w3.org/2001/XInclude' "
      "width='24' height='24'><style type='text/css'>rect,circle,path { fill: " +
      foreground + " !important; }</style><g><xi:include href='data:text/xml;base64," + encoded +
      "'/></g></svg>";
  g_free(encoded);
  return wrapped;
}

double channel(double value) {
  value /= 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(double r, double g, double b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// Pixels that, laid over `panel`, stand out from it at a contrast of 3:1 or more.
int standing_out(const Picture& picture, Colour panel) {
  const double ground = luminance(panel.r, panel.g, panel.b);
  int count = 0;
  for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
    const double a = picture.rgba[at + 3] / 255.0;
    auto over = [&](int value, int under) { return a * value + (1 - a) * under; };
    const double shown =
        luminance(over(picture.rgba[at], panel.r), over(picture.rgba[at + 1], panel.g),
                  over(picture.rgba[at + 2], panel.b));
    const double ratio = (std::max(shown, ground) + 0.05) / (std::min(shown, ground) + 0.05);
    count += ratio >= 3.0;
  }
  return count;
}

// The ring covers about a third of the square; a fifth of the square standing
// out is a ring that reads, not a few stray edge pixels.
bool reads_on(const Picture& picture, Colour panel) {
  return standing_out(picture, panel) * 5 >= picture.size * picture.size;
}

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kDarkPanel{0x2d, 0x2d, 0x2d};
constexpr Colour kMidPanel{0x80, 0x80, 0x80};
constexpr Colour kLightPanel{0xf6, 0xf5, 0xf4};
constexpr Colour kWhite{0xff, 0xff, 0xff};

TEST(TrayIcon, IsARingOpenTowardsTheRight) {
  const std::string svg = tray_icon();
  EXPECT_EQ(svg, test_support::read_file(MIVRA_SOURCE_DIR
                                         "/src/desktop_setup/icons/mivra-tray-symbolic.svg"));
  auto picture = draw(svg, 24);
  ASSERT_TRUE(picture) << "GdkPixbuf could not draw the SVG";
  EXPECT_EQ(picture->alpha(17, 11), 0);    // the cut-away quarter
  EXPECT_EQ(picture->alpha(11, 11), 0);    // the hole
  EXPECT_EQ(picture->alpha(2, 11), 255);   // left side of the ring
  EXPECT_EQ(picture->alpha(11, 2), 255);   // top
  EXPECT_EQ(picture->alpha(11, 21), 255);  // bottom
}

TEST(TrayIcon, ReadsOnDarkMidAndLightPanelsInItsOwnColoursAndRecoloured) {
  struct Case {
    const char* name;
    std::string foreground;  // empty: the icon's own colours
    Colour panel;
  };
  const Case cases[] = {
      {"own colours, black panel", "", kBlack},
      {"own colours, dark panel", "", kDarkPanel},
      {"own colours, mid grey panel", "", kMidPanel},
      {"own colours, light panel", "", kLightPanel},
      {"own colours, white panel", "", kWhite},
      {"recoloured light on a dark panel", "#ffffff", kDarkPanel},
      {"recoloured dark on a light panel", "#2e3436", kLightPanel},
  };
  const std::string svg = tray_icon();
  ASSERT_FALSE(svg.empty());
  for (const Case& c : cases) {
    for (int size : {16, 22, 24, 32}) {
      auto picture = draw(c.foreground.empty() ? svg : recoloured(svg, c.foreground), size);
      ASSERT_TRUE(picture) << c.name << " at " << size;
      EXPECT_TRUE(reads_on(*picture, c.panel))
          << c.name << " at " << size << ": " << standing_out(*picture, c.panel) << " of "
          << size * size << " pixels stand out";
    }
  }
}

// The check itself: the earlier icon, an opaque black ring, vanishes on a dark
// panel and reads on a light one.
TEST(TrayIcon, ContrastCheckFindsABlackRingLostOnADarkPanel) {
  const std::string black_ring =
      "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'>"
      "<path fill='#000' d='M19.071 4.929A10 10 0 1 0 19.071 19.071L15.889 15.889"
      "A5.5 5.5 0 1 1 15.889 8.111Z'/></svg>";
  auto picture = draw(black_ring, 24);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(reads_on(*picture, kDarkPanel));
  EXPECT_TRUE(reads_on(*picture, kLightPanel));
}

}  // namespace
}  // namespace desktop_setup
