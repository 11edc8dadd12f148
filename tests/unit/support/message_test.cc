/*
 * Tests the local checks made on a support message before anything is sent. message_text trims
 * surrounding white space and accepts 1 to 1,000 characters, counted as characters rather than
 * bytes. screenshot_content_type and screenshot_file_name derive the upload's type and name from
 * the path. screenshot_part reads the file into a form part within the 2 MB limit.
 */
#include <gtest/gtest.h>

#include "support/support.h"
#include "tests/support/temp_dir.h"

namespace support {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(SupportMessageText, LengthBoundaries) {
  // One character encoded as four bytes, so 1000 of them take 4000 bytes yet still fit the limit.
  const std::string four_bytes = "\xF0\x9F\x98\x80";
  std::string thousand_emoji;
  for (int i = 0; i < 1000; ++i) thousand_emoji += four_bytes;

  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> sent;
  };
  // Surrounding spaces, tabs and line breaks are cut, and inner spaces stay. Text made only of
  // white space, including the multibyte space row, counts as empty.
  const Case cases[] = {
      {"one character", "a", "a"},
      {"1000 with spaces around", " \n\t" + std::string(1000, 'x') + "\r\n ",
       std::string(1000, 'x')},
      {"1000 four-byte characters", thousand_emoji, thousand_emoji},
      {"1001", std::string(1001, 'x'), std::nullopt},
      {"1001 four-byte", thousand_emoji + four_bytes, std::nullopt},
      {"empty", "", std::nullopt},
      {"spaces and line breaks", "  \n\r\n\t ", std::nullopt},
      {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80", std::nullopt},
      {"inner space kept", "  a b  ", "a b"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = message_text(c.text);
    if (c.sent) {
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(*text, *c.sent) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error(), "Write a message up to 1,000 characters") << c.name;
    }
  }
}

TEST(SupportScreenshot, ContentTypeFromTheExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Only .png, .jpg, .jpeg and .webp are recognised, in any letter case, and only the last
  // extension counts. Other extensions, a name that is only a leading-dot extension, and a
  // trailing dot all fall back to image/png.
  const Case cases[] = {
      {"shot.png", "image/png"},   {"shot.JPG", "image/jpeg"},  {"shot.jpeg", "image/jpeg"},
      {"shot.JpEg", "image/jpeg"}, {"shot.webp", "image/webp"}, {"shot.WEBP", "image/webp"},
      {"shot.gif", "image/png"},   {"shot.heic", "image/png"},  {"shot", "image/png"},
      {".jpg", "image/png"},       {"a.b.jpg", "image/jpeg"},   {"shot.", "image/png"},
  };
  for (const Case& c : cases) EXPECT_EQ(screenshot_content_type(c.name), c.type) << c.name;
}

TEST(SupportScreenshot, FileNameIsTheLastComponent) {
  EXPECT_EQ(screenshot_file_name("/tmp/a/Shot 1.JPG"), "Shot 1.JPG");
  // A path with no usable last component falls back to screenshot.png.
  EXPECT_EQ(screenshot_file_name("/"), "screenshot.png");
  EXPECT_EQ(screenshot_file_name("/tmp/.."), "screenshot.png");
}

TEST(SupportScreenshot, SizeBoundary) {
  TempDir dir;
  write_file(dir / "exact.png", std::string(2'097'152, 'p'));
  write_file(dir / "over.png", std::string(2'097'153, 'p'));
  write_file(dir / "Photo.JPG", "jpeg bytes");

  // Exactly 2,097,152 bytes passes, and the part is named screenshot.
  Result<telemetry::FormPart> exact = screenshot_part(dir / "exact.png");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->data.size(), 2'097'152u);
  EXPECT_EQ(exact->name, "screenshot");

  Result<telemetry::FormPart> over = screenshot_part(dir / "over.png");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Screenshot must be 2 MB or smaller");

  Result<telemetry::FormPart> photo = screenshot_part(dir / "Photo.JPG");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->file_name, "Photo.JPG");
  EXPECT_EQ(photo->content_type, "image/jpeg");
  EXPECT_EQ(photo->data, "jpeg bytes");
}

TEST(SupportScreenshot, UnreadablePaths) {
  TempDir dir;
  // A folder and a missing file both give the same read error.
  std::filesystem::create_directories(dir / "folder.png");
  for (const std::filesystem::path& path : {dir / "folder.png", dir / "missing.png"}) {
    Result<telemetry::FormPart> part = screenshot_part(path);
    ASSERT_FALSE(part) << path;
    EXPECT_EQ(part.error(), "Could not read screenshot") << path;
  }
}

}  // namespace
}  // namespace support
