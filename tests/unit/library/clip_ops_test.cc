// Renaming, moving and deleting clips: disk and store stay in step, and a
// selection stops at its first failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/clip_ops.h"
#include "tests/unit/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using library_test::error_of;
using Item = models::LibraryItem;

class ClipOpsTest : public library_test::LibraryFixture {};

TEST_F(ClipOpsTest, RenameWithinTheFolder) {
  const auto job = completed_job({"clip.mp4", "other.mp4"});
  // Each row is a source, a new name and the expected error: the same or an existing name, a name
  // containing a slash or "..", and a file the job never recorded.
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"clip.mp4", "clip.mp4", "A file with that name already exists"},
      {"clip.mp4", "other.mp4", "A file with that name already exists"},
      {"clip.mp4", "a/b.mp4", "Use a name without slashes"},
      {"clip.mp4", "..", "Use a name without slashes"},
      {"unrecorded.mp4", "x.mp4", "File is not in the Mivra library"},
  };
  for (const auto& [from, name, expected] : rows) {
    EXPECT_EQ(error_of(library::rename_artifact(*queue_, job, at(from), name)), expected) << name;
  }
  // The other file keeps its content, so none of the failed renames overwrote it.
  EXPECT_EQ(test_support::read_file(at("other.mp4")), "clip other.mp4");

  // The new name is trimmed of surrounding spaces and gets no extension added; the file keeps its
  // content and the job's list is updated in place.
  EXPECT_EQ(library::rename_artifact(*queue_, job, at("clip.mp4"), " holiday "), at("holiday"));
  EXPECT_EQ(test_support::read_file(at("holiday")), "clip clip.mp4");
  EXPECT_EQ(recorded(job), (std::vector<std::string>{at("holiday"), at("other.mp4")}));

  fs::remove(at("other.mp4"));
  // Once the file is gone from disk, the rename fails with the system's not-found text.
  EXPECT_EQ(error_of(library::rename_artifact(*queue_, job, at("other.mp4"), "x.mp4")),
            "No such file or directory (os error 2)");
}

TEST_F(ClipOpsTest, MoveTakesFreeNamesAndStopsAtTheFirstFailure) {
  fs::create_directories(out_ / "Trips");
  test_support::write_file(out_ / "Trips" / "a.mp4", "already there");
  const auto job = completed_job({"a.mp4", "b.mp4", "c.mp4", "Trips/in.mp4"});
  // Items are handled in order: a.mp4 lands as a (2).mp4 because Trips already holds an a.mp4, the
  // artifact given to job + 1 fails as unrecorded, and c.mp4 after it is never moved.
  const std::vector<Item> items{
      Item::Folder{"Trips"},
      Item::Job{job},
      Item::Artifact{job, at("Trips/in.mp4")},  // already there: unchanged
      Item::Artifact{job, at("a.mp4")},
      Item::Artifact{job + 1, at("b.mp4")},
      Item::Artifact{job, at("c.mp4")},
  };
  EXPECT_EQ(error_of(library::move_library_items(*queue_, items, "Trips/")),
            "File is not in the Mivra library");
  EXPECT_EQ(recorded(job), (std::vector<std::string>{at("Trips/a (2).mp4"), at("b.mp4"),
                                                     at("c.mp4"), at("Trips/in.mp4")}));
  // The file already in Trips is left untouched.
  EXPECT_EQ(test_support::read_file(out_ / "Trips" / "a.mp4"), "already there");
  EXPECT_EQ(test_support::read_file(out_ / "Trips" / "a (2).mp4"), "clip a.mp4");
  EXPECT_TRUE(fs::exists(at("c.mp4")));

  // Back to the top of the output folder with the empty folder text.
  EXPECT_TRUE(library::move_library_items(*queue_, {Item::Artifact{job, at("Trips/in.mp4")}}, ""));
  EXPECT_TRUE(fs::exists(at("in.mp4")));
  // A folder text that climbs out with .. is refused even when there are no items to move.
  EXPECT_EQ(error_of(library::move_library_items(*queue_, {}, "../x")),
            "Use a relative folder path inside Mivra");
}

TEST_F(ClipOpsTest, DeleteSendsFilesToTheTrashAndForgetsThem) {
  fs::create_directories(out_ / "Trips" / "inner");
  const auto loose = completed_job({"gone.mp4"});
  fs::remove(at("gone.mp4"));
  // Trips/a.mp4 is recorded twice and keep.mp4 lies outside the folder being deleted.
  const auto in_folder =
      completed_job({"Trips/a.mp4", "Trips/inner/b.mp4", "Trips/a.mp4", "keep.mp4"});
  ASSERT_TRUE(queue_->store().save_folder("Trips", "#111111"));
  ASSERT_TRUE(queue_->store().save_folder("Trips/inner", "#222222"));

  const std::vector<Item> items{Item::Artifact{loose, at("gone.mp4")}, Item::Folder{"Trips"}};
  ASSERT_TRUE(library::delete_library_items(*queue_, *trash_, items));
  // A vanished file is no failure; its job had no other clip and is gone.
  EXPECT_EQ(recorded(loose), std::nullopt);
  // The folder went to the Trash once; a path the job recorded twice did not
  // make the operation fail.
  EXPECT_EQ(trash_->moved(), std::vector<fs::path>{out_ / "Trips"});
  EXPECT_EQ(recorded(in_folder), std::vector<std::string>{at("keep.mp4")});
  auto colors = queue_->store().folder_colors();
  ASSERT_TRUE(colors);
  // Deleting Trips drops its own stored color, while the nested folder's color remains.
  EXPECT_EQ(*colors, (std::map<std::string, std::string>{{"Trips/inner", "#222222"}}));

  ASSERT_TRUE(
      library::delete_library_items(*queue_, *trash_, {Item::Artifact{in_folder, at("keep.mp4")}}));
  EXPECT_EQ(recorded(in_folder), std::nullopt);
  EXPECT_FALSE(fs::exists(at("keep.mp4")));
}

TEST_F(ClipOpsTest, DeleteStopsAtTheFirstFailure) {
  const auto job = completed_job({"a.mp4", "b.mp4"});
  // The trash is set to refuse b.mp4 with this message.
  trash_->refuse(at("b.mp4"), "The Trash refused");
  const std::tuple<std::vector<Item>, std::string> rows[] = {
      {{Item::Folder{"Gone"}}, "Folder no longer exists"},
      {{Item::Artifact{job, at("a.mp4")}, Item::Artifact{job, at("b.mp4")}}, "The Trash refused"},
  };
  for (const auto& [items, expected] : rows) {
    EXPECT_EQ(error_of(library::delete_library_items(*queue_, *trash_, items)), expected);
  }
  // The first clip went before the refusal and stays gone.
  EXPECT_EQ(recorded(job), std::vector<std::string>{at("b.mp4")});
}

}  // namespace
