// The interface files compiled into this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "web_assets/web_assets.h"

namespace {

// Returns the first matching path in paths() order, or an empty string, which callers test with
// empty(). It finds the build's script and sheet, whose names are not spelled here.
std::string find_path(std::string_view prefix, std::string_view suffix) {
  for (const auto& path : web_assets::paths()) {
    if (path.starts_with(prefix) && path.ends_with(suffix)) return path;
  }
  return {};
}

TEST(EmbeddedInterface, EveryFileIsThere) {
  const auto paths = web_assets::paths();
  // Twenty is the eighteen paths listed below plus the index script and style sheet found by
  // prefix.
  EXPECT_EQ(paths.size(), 20u);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  for (const std::string path :
       {"/index.html", "/assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
        "/assets/geist-mono-latin-wght-normal-XN7g48iV.woff2", "/ravo-support.png", "/favicon.png",
        "/brand/mivra-mark-64.png", "/brand/mivra-mark-128.png", "/brand/mivra-mark-256.png",
        "/brand/mivra-mark-512.png", "/brand/mivra-mark-64.webp", "/brand/mivra-mark-128.webp",
        "/brand/mivra-mark-256.webp", "/brand/mivra-mark-512.webp", "/brand/mivra-red-128.png",
        "/avatars/blue-sphere.webp", "/avatars/green-plant.webp", "/avatars/orange-cube.webp",
        "/avatars/yellow-pyramid.webp"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
  EXPECT_FALSE(find_path("/assets/index-", ".js").empty());
  EXPECT_FALSE(find_path("/assets/index-", ".css").empty());
}

TEST(EmbeddedInterface, ThePageNamesTheScriptAndStyleSheetOfItsBuild) {
  // The root, the empty path and a query string all answer with the page itself.
  for (const std::string request : {"/", "", "/index.html", "/index.html?logs=1"}) {
    auto page = web_assets::get(request);
    ASSERT_TRUE(page) << request;
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
  }
  const std::string html = web_assets::get("/")->bytes;
  const std::string script = find_path("/assets/index-", ".js");
  const std::string sheet = find_path("/assets/index-", ".css");
  // The page must load exactly the script and style sheet found in the table, through these tags.
  EXPECT_NE(html.find(R"(<script type="module" crossorigin src=")" + script + "\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<link rel="stylesheet" crossorigin href=")" + sheet + "\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<div id="root"></div>)"), std::string::npos);
  // The page has no title and no inline style, and no inline hashes are reported for it.
  EXPECT_EQ(html.find("<title"), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_TRUE(web_assets::inline_hashes("/index.html").empty());

  EXPECT_EQ(web_assets::get(script)->content_type, "text/javascript");
  EXPECT_EQ(web_assets::get(sheet)->content_type, "text/css");
  // The style sheet names the font file that is embedded.
  EXPECT_NE(web_assets::get(sheet)->bytes.find("inter-latin-wght-normal-Dx4kXJAl.woff2"),
            std::string::npos);
}

TEST(EmbeddedInterface, PicturesAndFonts) {
  const auto mark = web_assets::get("/brand/mivra-mark-128.png");
  const auto red = web_assets::get("/brand/mivra-red-128.png");
  ASSERT_TRUE(mark && red);
  // The two 128-pixel brand pictures are stored with identical bytes.
  EXPECT_EQ(mark->bytes, red->bytes);
  EXPECT_EQ(mark->content_type, "image/png");
  EXPECT_EQ(web_assets::get("/avatars/blue-sphere.webp")->content_type, "image/webp");
  EXPECT_EQ(web_assets::get("/assets/inter-latin-wght-normal-Dx4kXJAl.woff2")->content_type,
            "font/woff2");
  // Percent-encoded characters find the same file.
  EXPECT_EQ(web_assets::get("/brand/mivra%2Dmark%2D128.png")->path, "/brand/mivra-mark-128.png");
  // The folder of the brand images is no file: the page answers.
  EXPECT_EQ(web_assets::get("/brand")->path, "/index.html");
  // A trailing slash on the folder also falls back to the page.
  EXPECT_EQ(web_assets::get("/brand/")->path, "/index.html");
}

}  // namespace
