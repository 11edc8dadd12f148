// Creating, colouring and renaming library folders, and switching the output
// folder, on a real queue and store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "library/folder_ops.h"
#include "tests/unit/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using library_test::error_of;

// Adds one helper to the shared fixture, so each test can read back the folder colours that the
// operations stored.
class FolderOpsTest : public library_test::LibraryFixture {
 protected:
  // A failed read fails the current test and still returns an empty map, so the comparisons after
  // it run and report their own mismatch.
  std::map<std::string, std::string> colors() const {
    auto stored = queue_->store().folder_colors();
    EXPECT_TRUE(stored);
    return stored.value_or(std::map<std::string, std::string>{});
  }
};

// The rows run in order against one output folder, so each expected name depends on the folders
// earlier rows made. The second "Clips" finds "Clips" taken and gets "Clips (2)". The third, whose
// parent text is empty, also lands at the top and gets "Clips (3)". For "My.Clips" the number goes
// before the last dot, giving "My (2).Clips". "Clips/" with its trailing slash names the same
// parent as "Clips".
TEST_F(FolderOpsTest, CreateTakesTheNextFreeNameAndTheNextPaletteColour) {
  const std::tuple<std::string, std::optional<std::string>, std::string> rows[] = {
      {" Clips ", std::nullopt, "Clips"},
      {"Clips", std::nullopt, "Clips (2)"},
      {"Clips", std::string(""), "Clips (3)"},
      {"My.Clips", std::nullopt, "My.Clips"},
      {"My.Clips", std::nullopt, "My (2).Clips"},
      {"2024", std::string("Clips"), "Clips/2024"},
      {"2024", std::string("Clips/"), "Clips/2024 (2)"},
  };
  for (const auto& [name, parent, expected] : rows) {
    // The answer is the path relative to the output folder, and the next check proves the
    // directory really exists there.
    EXPECT_EQ(library::create_output_folder(*queue_, name, parent), expected) << name;
    EXPECT_TRUE(fs::is_directory(out_ / expected)) << expected;
  }
  // Seven folders: the palette went round once.
  const auto stored = colors();
  // Each new folder takes the next palette colour in creation order. The first and the seventh
  // folder share a colour, while the sixth holds the last one before the wrap.
  EXPECT_EQ(stored.at("Clips"), "#FE2C55");
  EXPECT_EQ(stored.at("Clips (2)"), "#5266EB");
  EXPECT_EQ(stored.at("Clips/2024"), "#EAB308");
  EXPECT_EQ(stored.at("Clips/2024 (2)"), "#FE2C55");
}

// Rows cover three kinds of refusal: names that are not one plain component, parents that leave
// the output folder as text, and parents that fail only on disk. The last kind is a link that
// resolves outside, or a folder that is not there.
TEST_F(FolderOpsTest, CreateRefusesBadNamesAndParents) {
  fs::create_directories(home_.root() / "outside");
  // "away" is a plain relative name, so it passes the text rules; only resolving the link shows
  // that it leads outside the output folder.
  fs::create_directory_symlink(home_.root() / "outside", out_ / "away");
  const std::tuple<std::string, std::optional<std::string>, std::string> rows[] = {
      {"a/b", std::nullopt, "Use a name without slashes"},
      {".", std::nullopt, "Use a name without slashes"},
      {"..", std::nullopt, "Use a name without slashes"},
      {"x", std::string("../x"), "Use a relative folder path inside Mivra"},
      {"x", std::string("/tmp"), "Use a relative folder path inside Mivra"},
      {"x", std::string("  "), "Use a relative folder path inside Mivra"},
      {"x", std::string("away"), "Folder is outside the Mivra output folder"},
      {"x", std::string("Gone"), "Folder no longer exists"},
  };
  for (const auto& [name, parent, expected] : rows) {
    EXPECT_EQ(error_of(library::create_output_folder(*queue_, name, parent)), expected) << name;
  }
  // Every refusal leaves nothing behind: no folder created through the link, and no colour stored.
  EXPECT_FALSE(fs::exists(home_.root() / "outside" / "x"));
  EXPECT_TRUE(colors().empty());
}

// "Gone" has both a missing folder and a bad colour, yet reports the folder, so existence is
// checked before the colour format. Five hex digits, a missing "#" or a non-hex digit are all
// refused, and lowercase hex is accepted.
TEST_F(FolderOpsTest, ColoursAreHexAndOnlyForExistingFolders) {
  fs::create_directories(out_ / "Trips");
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"Trips", "#abcdef", ""},
      {"Trips", "#12345G", "Use a hex folder color"},
      {"Trips", "abcdef1", "Use a hex folder color"},
      {"Trips", "#ABCDE", "Use a hex folder color"},
      {"Gone", "#nothex", "Folder no longer exists"},
  };
  for (const auto& [name, color, expected] : rows) {
    EXPECT_EQ(error_of(library::set_folder_color(*queue_, name, color)), expected) << color;
  }
  // Only the single valid row was stored; the refused rows wrote nothing.
  EXPECT_EQ(colors(), (std::map<std::string, std::string>{{"Trips", "#abcdef"}}));
}

// "AB" starts with the same letter as "A", so a plain string-prefix match would wrongly move its
// clip and colour. The rename must touch "A" and "A/x" only.
TEST_F(FolderOpsTest, RenameMovesColoursAndClipPathsButNotTheNeighbours) {
  fs::create_directories(out_ / "A" / "x");
  fs::create_directories(out_ / "AB");
  const auto in_a = completed_job({"A/clip.mp4", "A/x/deep.mp4", "AB/other.mp4"});
  for (const auto& [name, color] : std::map<std::string, std::string>{
           {"A", "#111111"}, {"A/x", "#222222"}, {"AB", "#333333"}}) {
    ASSERT_TRUE(queue_->store().save_folder(name, color));
  }

  // The new name is trimmed, so " B " renames to "B".
  EXPECT_EQ(library::rename_output_folder(*queue_, "A", " B "), "B");
  EXPECT_TRUE(fs::exists(out_ / "B" / "x" / "deep.mp4"));
  EXPECT_EQ(recorded(in_a),
            (std::vector<std::string>{at("B/clip.mp4"), at("B/x/deep.mp4"), at("AB/other.mp4")}));
  EXPECT_EQ(colors(), (std::map<std::string, std::string>{
                          {"AB", "#333333"}, {"B", "#111111"}, {"B/x", "#222222"}}));
}

// An empty directory as the target still counts as taken, even though a bare rename would replace
// it silently. Both folders must survive every row.
TEST_F(FolderOpsTest, RenameNeverReplacesAnExistingEntry) {
  fs::create_directories(out_ / "Trips");
  fs::create_directories(out_ / "Empty");
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"Trips", "Trips", "A folder with that name already exists"},
      {"Trips", "Empty", "A folder with that name already exists"},  // rename(2) would replace it
      {"Trips", "a/b", "Use a name without slashes"},
      {"Gone", "New", "Folder no longer exists"},
  };
  for (const auto& [name, new_name, expected] : rows) {
    EXPECT_EQ(error_of(library::rename_output_folder(*queue_, name, new_name)), expected)
        << new_name;
  }
  EXPECT_TRUE(fs::is_directory(out_ / "Trips"));
  EXPECT_TRUE(fs::is_directory(out_ / "Empty"));
}

// A regular file and a missing path get the same message. Any existing directory is accepted, and
// the text is stored as given, trailing slash included.
TEST_F(FolderOpsTest, SetOutputFolderNeedsAnExistingFolder) {
  test_support::write_file(out_ / "file", "");
  for (const std::string& path : {(out_ / "file").string(), (out_ / "gone").string()}) {
    EXPECT_EQ(error_of(library::set_output_folder(*queue_, path)), "Choose an existing folder.");
  }
  const fs::path next = home_.root() / "next";
  fs::create_directories(next);
  EXPECT_TRUE(library::set_output_folder(*queue_, next.string() + "/"));
  EXPECT_EQ(queue_->output_dir(), next.string() + "/");
  EXPECT_TRUE(fs::is_empty(next));  // the probe file is gone again
}

// Root ignores permission bits, so only a root test can fork a child that drops to another user
// and so truly lacks write access.
TEST_F(FolderOpsTest, SetOutputFolderRefusesAFolderTheUserCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path locked = home_.root() / "locked";
  fs::create_directories(locked);
  // The home stays traversable for others so the child can reach "locked". "locked" lets others
  // read and enter it, but never write.
  fs::permissions(home_.root(),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(locked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // The child's answer comes back through a pipe, since the child has its own copy of the queue
  // and the test's expectations run in the parent.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody, only the probe runs: it fails before the queue is touched.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const auto result = library::set_output_folder(*queue_, locked.string());
    const std::string text = result ? "ok" : result.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // The read loop ends at end of file, which comes only once the child exits, because the parent
  // closed its own write end first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "Mivra can't write to this folder. Choose it again and allow folder access.");
  EXPECT_EQ(queue_->output_dir(), out_.string());
}

}  // namespace
