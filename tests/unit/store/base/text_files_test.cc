/*
 * Tests the text and file helpers. These include lossy UTF-8 decoding, trimming and counting by
 * code point, durable whole-file writes, bounded reads, and system errors that keep their number.
 * It also covers XDG-based paths with a private temporary fallback, and percent decoding. File
 * tests run in throwaway folders and check that no temporary files are left behind.
 */
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "store/base/files.h"
#include "store/base/paths.h"
#include "store/base/utf8.h"
#include "tests/support/temp_dir.h"

namespace {

// A truncated sequence becomes one replacement mark. An encoded surrogate becomes three marks and
// an overlong form two, one per byte. Every output passes is_valid_utf8.
TEST(Utf8, LossyDecodeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                    // truncated three-byte sequence: one mark
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::decode_lossy(in), out);
    EXPECT_TRUE(text::is_valid_utf8(text::decode_lossy(in)));
  }
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));
}

TEST(Utf8, TrimAndTruncate) {
  // Trim removes Unicode White_Space, including U+3000 and the no-break space, from both ends.
  EXPECT_EQ(text::trim("\xE3\x80\x80 \t a b\xC2\xA0\n"), "a b");
  EXPECT_EQ(text::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
  // Truncation and counting work in code points, so "hé" keeps é's two bytes, and an emoji plus
  // "a" counts as 2.
  EXPECT_EQ(text::truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(text::truncate_chars("ab", 5), "ab");
  EXPECT_EQ(text::char_count("\xF0\x9F\x98\x80" "a"), 2u);
}

// A second write replaces the whole contents and leaves mode 0600, and only the file remains in
// the folder. A missing parent folder fails with the system's text.
TEST(Files, WriteDurablyReplacesWholeAndKeepsMode) {
  test_support::TempDir dir;
  const auto path = dir / "settings.json";
  ASSERT_TRUE(files::write_durably(path, "first", 0600));
  ASSERT_TRUE(files::write_durably(path, "second", 0600));
  EXPECT_EQ(*files::read_all(path), "second");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  auto missing = files::write_durably(dir / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

// When a file is over the limit, the result is longer than the limit but not the whole file. A
// caller can therefore spot too-large input by the size alone. A limit equal to the size returns
// everything.
TEST(Files, ReadUpToStopsPastTheLimit) {
  test_support::TempDir dir;
  const std::string big(1'000'000, 'b');
  test_support::write_file(dir / "big", big);
  test_support::write_file(dir / "small", "ten bytes!");

  auto whole = files::read_up_to(dir / "small", 10);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "ten bytes!");
  auto over = files::read_up_to(dir / "big", 10);
  ASSERT_TRUE(over) << over.error();
  EXPECT_GT(over->size(), 10u);
  EXPECT_LT(over->size(), big.size());  // not all of it
  EXPECT_EQ(*files::read_up_to(dir / "big", big.size()), big);
  auto missing = files::read_up_to(dir / "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

// Each failure carries its errno and the matching text from error_text.
TEST(Files, FailuresKeepTheSystemErrorNumber) {
  test_support::TempDir dir;
  const auto file = dir / "plain";
  ASSERT_TRUE(files::write_durably(file, "x"));
  std::filesystem::create_directory(dir / "taken");
  struct Case {
    const char* name;
    std::function<files::SystemStatus()> run;
    int number;
  };
  const Case cases[] = {
      {"write into a missing folder", [&] { return files::commit_file(dir / "no" / "f", "x"); },
       ENOENT},
      {"write over a folder", [&] { return files::commit_file(dir / "taken", "x"); }, EISDIR},
      {"flush a missing file", [&] { return files::flush_file(dir / "absent"); }, ENOENT},
      {"flush a file as a folder", [&] { return files::flush_folder(file); }, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const files::SystemStatus status = c.run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().number, c.number);
    EXPECT_EQ(status.error().text, files::error_text(c.number));
  }
  // A failed write leaves no temporary file behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The two entries are the "plain" file and the "taken" folder.
  EXPECT_EQ(entries, 2);
}

// Under ScopedHome the data, state and cache folders come from the XDG settings. A relative
// XDG_DATA_HOME is ignored in favour of HOME/.local/share. With neither HOME nor XDG_DATA_HOME
// set, data goes under private_temp_root inside TMPDIR, which must have mode 0700.
TEST(Paths, FollowXdgAndFallBackPrivately) {
  test_support::ScopedHome home;
  EXPECT_EQ(paths::data_dir(), home.root() / "data" / "Mivra");
  EXPECT_EQ(paths::settings_file(), home.root() / "data" / MIVRA_APP_ID / "settings.json");
  EXPECT_EQ(paths::log_file(), home.root() / "state" / "Mivra" / "mivra.log");
  EXPECT_EQ(paths::cache_dir(), home.root() / "cache" / "Mivra");
  {
    test_support::ScopedEnv rel("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(paths::data_dir(), home.root() / ".local/share" / "Mivra");
  }
  test_support::TempDir tmp;
  test_support::ScopedEnv no_home("HOME", nullptr), no_data("XDG_DATA_HOME", nullptr),
      tmpdir("TMPDIR", tmp.path().c_str());
  const auto root = paths::private_temp_root();
  EXPECT_EQ(paths::data_dir(), root / "Mivra");
  struct stat st{};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace

namespace {

// Bad or short escapes are copied as they are. In "%%41" the first '%' is kept and decoding
// resumes at the next one. Decoded bytes are not checked as UTF-8, so "%ff" gives a raw 0xFF.
TEST(PercentDecode, EscapesTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"}, {"%41%62", "Ab"}, {"%e2%82%AC", "\xE2\x82\xAC"}, {"100%", "100%"},
      {"%zz", "%zz"},   {"%4", "%4"},     {"%%41", "%A"},              {"%ff", "\xFF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::percent_decode(in), out) << in;
}

}  // namespace
