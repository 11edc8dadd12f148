/*
 * Builds the app context and checks the window label, the content policy from config, a PNG window
 * icon and the file lookup.
 */
#include "app/context.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Context, CarriesTheWindowThePolicyTheIconAndTheFiles) {
  Result<Context> made = make_context();
  ASSERT_TRUE(made) << made.error();
  Context& context = *made;
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.content_policy, config::content_security_policy());
  ASSERT_GT(context.window_icon.size(), 8u);
  EXPECT_EQ(context.window_icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  ASSERT_TRUE(context.get_file);
  // Empty, root and unknown paths all fall back to the HTML page with its root element.
  for (const char* path : {"/", "", "/index.html", "/no/such/file"}) {
    auto page = context.get_file(path);
    ASSERT_TRUE(page.has_value()) << path;
    EXPECT_EQ(page->content_type, "text/html") << path;
    EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos) << path;
  }
  // The served mark must equal the window icon byte for byte.
  auto mark = context.get_file("/brand/mivra-mark-512.png");
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->bytes, context.window_icon);
}

}  // namespace
}  // namespace app
