// Folder colours.
#include <gtest/gtest.h>

#include "tests/unit/store/database_test_support.h"

namespace {

using database::Database;
using Colors = std::map<std::string, std::string>;

// Saving a name that already has a colour replaces it, so "Talks" ends as #778899 in a single
// entry. Deleting succeeds for a name that was never saved and for "talks/2026", which differs
// from the stored name only in case, and neither removes anything.
TEST(DatabaseFolders, SaveReplaceDeleteAndRead) {
  test_support::TempDir dir;
  auto db = Database::open(dir / "mivra.db");
  ASSERT_TRUE(db) << db.error();

  EXPECT_EQ(db->folder_colors(), Colors{});
  ASSERT_TRUE(db->save_folder("Talks", "#112233"));
  ASSERT_TRUE(db->save_folder("Talks/2026", "#445566"));
  ASSERT_TRUE(db->save_folder("Talks", "#778899"));
  EXPECT_EQ(db->folder_colors(), (Colors{{"Talks", "#778899"}, {"Talks/2026", "#445566"}}));

  EXPECT_TRUE(db->delete_folder("Talks"));
  EXPECT_TRUE(db->delete_folder("Never coloured"));
  EXPECT_TRUE(db->delete_folder("talks/2026"));  // names compare exactly
  EXPECT_EQ(db->folder_colors(), (Colors{{"Talks/2026", "#445566"}}));
}

// The name holds quotes, a semicolon and a comment marker, so pasting it into SQL text would break
// the statement. The round trip expects it to be stored, read back and deleted as one exact value,
// with the other row untouched.
TEST(DatabaseFolders, NamesAreBoundNotSpliced) {
  test_support::TempDir dir;
  auto db = Database::open(dir / "mivra.db");
  ASSERT_TRUE(db) << db.error();
  const std::string odd = "it's \"quoted\"; DROP TABLE folders; --";
  ASSERT_TRUE(db->save_folder(odd, "#010203"));
  ASSERT_TRUE(db->save_folder("other", "#040506"));
  EXPECT_EQ(db->folder_colors(), (Colors{{odd, "#010203"}, {"other", "#040506"}}));
  EXPECT_TRUE(db->delete_folder(odd));
  EXPECT_EQ(db->folder_colors(), (Colors{{"other", "#040506"}}));
}

}  // namespace
