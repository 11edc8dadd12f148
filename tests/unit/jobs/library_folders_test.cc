// The library's folder walk and the removal of empty folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "jobs/library_folders.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Of the tree built here only A, A/A1, B, B/B1, B/B1/deep and C are listed. Files are skipped,
// dot-named folders are skipped with everything below them, and the link to A is neither followed
// nor listed. Paths are relative to the root and joined with /.
TEST(FolderPathsTest, DepthFirstSkippingHiddenFoldersAndLinks) {
  test_support::TempDir dir;
  const auto root = dir / "out";
  fs::create_directories(root / "A" / "A1");
  fs::create_directories(root / "B" / "B1" / "deep");
  fs::create_directories(root / ".mivra-req" / "exports");
  fs::create_directories(root / "C" / ".hidden");
  test_support::write_file(root / "clip.mp4", "");
  test_support::write_file(root / "A" / "a.mp4", "");
  fs::create_directory_symlink(root / "A", root / "link-to-A");

  const auto paths = jobs::folder_paths(root);
  ASSERT_TRUE(paths) << paths.error();
  // Sorting checks the set on its own; the walk's order is pinned separately below.
  std::vector<std::string> sorted = *paths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"A", "A/A1", "B", "B/B1", "B/B1/deep", "C"}));
  // Each folder's children come together, and a child comes after its parent.
  auto position = [&](const std::string& name) {
    return std::find(paths->begin(), paths->end(), name) - paths->begin();
  };
  EXPECT_LT(position("B"), position("B/B1"));
  EXPECT_LT(position("B/B1"), position("B/B1/deep"));
  EXPECT_LT(position("A"), position("A/A1"));
  // The folder read next is the one found last: the root's folders come first.
  EXPECT_LT(std::max({position("A"), position("B"), position("C")}),
            std::min(position("A/A1"), position("B/B1")));
}

TEST(FolderPathsTest, MissingRootIsTheSystemError) {
  test_support::TempDir dir;
  const auto paths = jobs::folder_paths(dir / "nope");
  ASSERT_FALSE(paths);
  // The error is the system's message with its error number, passed on as text.
  EXPECT_EQ(paths.error(), "No such file or directory (os error 2)");
}

TEST(RemoveEmptyFoldersTest, RemovesEmptyFoldersDeepestFirst) {
  test_support::TempDir dir;
  const auto root = dir / "out";
  // A holds only the empty B, so removing B first leaves A empty and removable too; going deepest
  // first is what lets both go.
  fs::create_directories(root / "A" / "B");
  fs::create_directories(root / "OnlyDsStore");
  // A folder holding only .DS_Store counts as empty and is removed; in Keep the .DS_Store goes,
  // but the clip keeps the folder.
  test_support::write_file(root / "OnlyDsStore" / ".DS_Store", "x");
  fs::create_directories(root / "Keep");
  test_support::write_file(root / "Keep" / "clip.mp4", "x");
  test_support::write_file(root / "Keep" / ".DS_Store", "x");
  fs::create_directories(root / ".mivra-job");

  ASSERT_TRUE(jobs::remove_empty_library_folders(root.string()));
  EXPECT_FALSE(fs::exists(root / "A"));
  EXPECT_FALSE(fs::exists(root / "OnlyDsStore"));
  EXPECT_TRUE(fs::exists(root / "Keep" / "clip.mp4"));
  EXPECT_FALSE(fs::exists(root / "Keep" / ".DS_Store"));
  EXPECT_TRUE(fs::exists(root / ".mivra-job"));  // hidden folders are not the library's
  EXPECT_TRUE(fs::exists(root));
}

TEST(RemoveEmptyFoldersTest, WalkFailureIsPassedOn) {
  test_support::TempDir dir;
  // The same walk error as folder_paths comes back unchanged, and nothing is removed.
  const auto removed = jobs::remove_empty_library_folders((dir / "missing").string());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "No such file or directory (os error 2)");
}

}  // namespace
