// Which local files the interface may load, and how byte ranges are read.
#include "platform/asset_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace scope = platform::asset_scope;

// Fixture builds a home root under the canonical temp path with a file named with a space and a
// percent sign, a nested non-ASCII name, a file outside the root, one symlink that leaves the root
// and one that stays inside, and a FIFO. It then resolves the roots once for every test.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is made canonical first, so that roots_ compares equal to what resolve_roots
    // returns even when the temp folder sits behind a symlink.
    root_ = fs::canonical(dir_.path()) / "home";
    fs::create_directories(root_ / "clips" / "sub dir");
    fs::create_directories(dir_ / "outside");
    test_support::write_file(root_ / "clips" / "a b%41.mp4", "0123456789");
    test_support::write_file(root_ / "clips" / "sub dir" / "é.png", "png");
    test_support::write_file(dir_ / "outside" / "secret.txt", "secret");
    // link-out sits inside the root but points outside it, so opening it has to be judged by its
    // target rather than by where the link is.
    fs::create_symlink(dir_ / "outside" / "secret.txt", root_ / "link-out");
    fs::create_symlink(root_ / "clips" / "a b%41.mp4", root_ / "link-in");
    // A FIFO is not a regular file, and opening or reading it would block; the table expects it to
    // be refused with 403.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // The second root does not exist, so resolve_roots is expected to drop it rather than fail.
    roots_ = scope::resolve_roots({root_.string(), (dir_ / "missing").string()});
  }

  test_support::TempDir dir_;
  fs::path root_;
  std::vector<std::string> roots_;
};

TEST_F(AssetScopeTest, RootsAreResolvedAndUnresolvableOnesDropped) {
  EXPECT_EQ(roots_, std::vector<std::string>{root_.string()});
}

TEST_F(AssetScopeTest, RequestsOpenOnlyRegularFilesInsideTheScope) {
  const std::string home = root_.string();
  struct Row {
    std::string encoded;
    int status;  // 200: opened
    std::string body;
  };
  // Requests are absolute percent-encoded paths: %20 is a space and %2541 decodes to the literal
  // "%41" in the file's name, so decoding twice would miss the file. A dot-dot that stays inside
  // the root is allowed. An encoded NUL, a relative path, a folder or the FIFO gets 403, while a
  // missing name, even one that starts with the root's text plus "x", gets 404.
  const Row rows[] = {
      {home + "/clips/a%20b%2541.mp4", 200, "0123456789"},
      {home + "/clips/sub%20dir/%C3%A9.png", 200, "png"},
      {home + "/link-in", 200, "0123456789"},
      {home + "/clips/../clips/a%20b%2541.mp4", 200, "0123456789"},
      {home + "/link-out", 403, ""},
      {home + "/../outside/secret.txt", 403, ""},
      {home + "/clips", 403, ""},  // a folder
      {home + "/pipe", 403, ""},   // would block a reader
      {home + "/clips/a%20b%2541.mp4%00.png", 403, ""},
      {"clips/a%20b%2541.mp4", 403, ""},  // not absolute
      {home + "/nothing.mp4", 404, ""},
      {home + "x/clips/a%20b%2541.mp4", 404, ""},
  };
  for (const auto& row : rows) {
    auto opened = scope::open(row.encoded, roots_);
    if (row.status == 200) {
      // On a failed open, the message carries the status that was actually returned.
      ASSERT_TRUE(opened) << row.encoded << " " << opened.error().status;
      // read(0, 100) asks for more bytes than any of these files hold, and must yield the whole
      // body; size() must equal its byte count.
      EXPECT_EQ(opened->read(0, 100), row.body) << row.encoded;
      EXPECT_EQ(opened->size(), row.body.size());
    } else {
      ASSERT_FALSE(opened) << row.encoded;
      EXPECT_EQ(opened.error().status, row.status) << row.encoded;
    }
  }
}

// Containment is by whole path components: "/home/user" is not inside "/home/u" although its text
// starts with it. A root counts as inside itself, and "/" holds every absolute path.
TEST_F(AssetScopeTest, InsideComparesWholeComponents) {
  EXPECT_TRUE(scope::inside("/home/u/a.mp4", "/home/u"));
  EXPECT_TRUE(scope::inside("/home/u", "/home/u"));
  EXPECT_FALSE(scope::inside("/home/user/a.mp4", "/home/u"));
  EXPECT_TRUE(scope::inside("/anything", "/"));
}

// read_range turns a Range header and a file size into Whole, Partial (first and last byte, both
// inclusive) or Unsatisfiable.
TEST(ByteRangeTest, ReadsOneRangeAndRefusesWhatTheFileCannotSatisfy) {
  using scope::RangeRead;
  struct Row {
    std::string header;
    std::uint64_t size;
    RangeRead kind;
    scope::ByteRange range;
  };
  // Traced with size 10: "8-100" clamps its end to 9, "-3" is a suffix giving 7-9, and "-30"
  // clamps to 0-9. A start at 10, a zero suffix or any range on an empty file is Unsatisfiable.
  // Reversed, multiple, malformed or non-byte ranges, and a start one past the uint64 maximum,
  // fall back to Whole.
  const Row rows[] = {
      {"", 10, RangeRead::Whole, {}},
      {"bytes=0-", 10, RangeRead::Partial, {0, 9}},
      {"bytes=2-4", 10, RangeRead::Partial, {2, 4}},
      {"bytes=8-100", 10, RangeRead::Partial, {8, 9}},
      {"bytes=-3", 10, RangeRead::Partial, {7, 9}},
      {"bytes=-30", 10, RangeRead::Partial, {0, 9}},
      {"bytes=10-", 10, RangeRead::Unsatisfiable, {}},
      {"bytes=-0", 10, RangeRead::Unsatisfiable, {}},
      {"bytes=0-", 0, RangeRead::Unsatisfiable, {}},
      {"bytes=4-2", 10, RangeRead::Whole, {}},
      {"bytes=0-1,4-5", 10, RangeRead::Whole, {}},
      {"bytes=x-", 10, RangeRead::Whole, {}},
      {"items=0-1", 10, RangeRead::Whole, {}},
      {"bytes=18446744073709551616-", 10, RangeRead::Whole, {}},
  };
  for (const auto& row : rows) {
    const auto [kind, range] = scope::read_range(row.header, row.size);
    EXPECT_EQ(kind, row.kind) << row.header;
    // The range is checked only for Partial rows.
    if (kind == RangeRead::Partial) {
      EXPECT_EQ(range, row.range) << row.header;
    }
  }
}

// A shared prefix is not enough: any length difference, including the empty string, must compare
// unequal.
TEST(SecretTest, EqualOnlyWhenEveryByteAndTheLengthMatch) {
  EXPECT_TRUE(scope::same_secret("abc", "abc"));
  EXPECT_FALSE(scope::same_secret("abd", "abc"));
  EXPECT_FALSE(scope::same_secret("ab", "abc"));
  EXPECT_FALSE(scope::same_secret("abcd", "abc"));
  EXPECT_FALSE(scope::same_secret("", "abc"));
}

// The type follows the last extension only, regardless of letter case. html, svg and names without
// an extension map to application/octet-stream, and a dot in a folder name does not count as an
// extension.
TEST(ContentTypeTest, MediaAndImagesByExtensionElseOpaque) {
  EXPECT_EQ(scope::content_type("/a/clip.MP4"), "video/mp4");
  EXPECT_EQ(scope::content_type("/a/x.icon.png"), "image/png");
  EXPECT_EQ(scope::content_type("/a/song.m4a"), "audio/mp4");
  EXPECT_EQ(scope::content_type("/a/page.html"), "application/octet-stream");
  EXPECT_EQ(scope::content_type("/a/image.svg"), "application/octet-stream");
  EXPECT_EQ(scope::content_type("/a.b/noext"), "application/octet-stream");
}

// The script defines a non-writable, non-configurable window property holding a frozen JSON
// object. An empty media base leaves out the "media" key entirely.
TEST(FileBasesScriptTest, HandsTheBasesAndTheWebsiteOriginAsOneFrozenObject) {
  const std::string frozen =
      "Object.defineProperty(window, \"__MIVRA_FILES__\", {value: Object.freeze(";
  const std::string sealed = "), writable: false, configurable: false});";
  EXPECT_EQ(scope::file_bases_script("mivra-asset://localhost", "http://127.0.0.1:5/t",
                                     "https://site.example"),
            frozen +
                R"({"asset":"mivra-asset://localhost","media":"http://127.0.0.1:5/t",)"
                R"("websiteOrigin":"https://site.example"})" +
                sealed);
  // Without a media server the page falls back to the asset base.
  EXPECT_EQ(scope::file_bases_script("mivra-asset://localhost", "", "https://site.example"),
            frozen +
                R"({"asset":"mivra-asset://localhost","websiteOrigin":"https://site.example"})" +
                sealed);
}

}  // namespace
