// How folder texts, names and clip paths from the interface become paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "library/path_rules.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/library/error_of.h"

namespace {

namespace fs = std::filesystem;
using library::ComponentKind;
using library_test::error_of;

// This renders components as space-separated tokens, so "/a/b" becomes "/ a b".
std::string kinds(std::string_view path) {
  std::string out;
  for (const auto& part : library::components(path)) {
    if (!out.empty()) out += ' ';
    switch (part.kind) {
      case ComponentKind::Root:
        out += "/";
        break;
      case ComponentKind::Current:
        out += ".";
        break;
      case ComponentKind::Parent:
        out += "..";
        break;
      case ComponentKind::Normal:
        out += std::string(part.text);
        break;
    }
  }
  return out;
}

// Repeated and trailing slashes add no component, and a "." is kept only at the start: "./a/./b/."
// gives ". a b". ".." stays a Parent and is not folded away. "///" is a single root.
TEST(ComponentsTest, ReadsPathsLikeThePlatformParser) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b", "/ a b"},    {"a//b/", "a b"}, {"./a/./b/.", ". a b"},
      {"a/../b", "a .. b"}, {".", "."},       {"", ""},
      {"///", "/"},         {"..", ".."},     {"a/.hidden", "a .hidden"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(kinds(path), expected) << path;
}

TEST(ComponentsTest, ParentFileNameAndInside) {
  // Unlike std::filesystem, a trailing "/" does not make the folder its own parent.
  EXPECT_EQ(library::parent("a/b/"), "a");
  // A bare name's parent is the empty text, while "/" and "" have no parent at all.
  EXPECT_EQ(library::parent("/out/clip.mp4"), "/out");
  EXPECT_EQ(library::parent("/out"), "/");
  EXPECT_EQ(library::parent("clip.mp4"), "");
  EXPECT_EQ(library::parent("/"), std::nullopt);
  EXPECT_EQ(library::parent(""), std::nullopt);
  EXPECT_EQ(library::file_name("/out/clip.mp4"), "clip.mp4");
  EXPECT_EQ(library::file_name("/out/a/"), "a");
  // A path ending in ".." has no file name.
  EXPECT_EQ(library::file_name("/out/.."), std::nullopt);
  EXPECT_EQ(library::file_name("/"), std::nullopt);

  // Matching works on components, not characters. "/out/AB" is not inside "/out/A", extra slashes
  // and "." are ignored, a folder counts as inside itself, and a relative path is never inside an
  // absolute one.
  const std::tuple<std::string_view, std::string_view, bool> inside[] = {
      {"/out/A/clip.mp4", "/out/A", true},
      {"/out/A", "/out/A/", true},
      {"/out/AB/clip.mp4", "/out/A", false},
      {"/out//A/./x", "/out/A", true},
      {"/out", "/out/A", false},
      {"out/A", "/out", false},
  };
  for (const auto& [path, folder, expected] : inside) {
    EXPECT_EQ(library::is_inside(path, folder), expected) << path << " in " << folder;
  }
  EXPECT_EQ(library::strip_prefix("/out/A/x/y.mp4", "/out/A/"), "x/y.mp4");
}

// An accepted text is joined to the base exactly as received, spaces and trailing slash included.
// The refused rows cover empty or blank text, absolute paths, a leading "." or "..", climbing
// above the base, and an embedded NUL byte.
TEST(PathRulesTest, RelativeFolderTexts) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Trips", "/out/Trips"},
      {"Trips/2024/", "/out/Trips/2024/"},
      {" Trips ", "/out/ Trips "},  // joined as received
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"../x", std::nullopt},
      {"/tmp", std::nullopt},
      {"./Trips", std::nullopt},
      {"Trips/../..", std::nullopt},
      {std::string_view("Trips\0/../x", 11), std::nullopt},
  };
  for (const auto& [folder, expected] : cases) {
    const auto result = library::relative_folder_path("/out", folder);
    if (expected) {
      EXPECT_EQ(result, std::string(*expected)) << folder;
    } else {
      EXPECT_EQ(error_of(result), "Use a relative folder path inside Mivra") << folder;
    }
  }
}

// Links are resolved for the inside check, but the answer keeps the path as asked: "shortcut"
// returns out/shortcut, not out/Trips. When the output folder itself is missing, the OS error text
// is passed through.
TEST(PathRulesTest, ExistingFolderMustResolveInsideTheOutputFolder) {
  test_support::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out / "Trips" / "2024");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "away");
  fs::create_directory_symlink(out / "Trips", out / "shortcut");

  EXPECT_EQ(library::existing_output_folder(out.string(), "Trips/2024"),
            (out / "Trips/2024").string());
  EXPECT_EQ(library::existing_output_folder(out.string(), "shortcut"), (out / "shortcut").string());
  EXPECT_EQ(error_of(library::existing_output_folder(out.string(), "away")),
            "Folder is outside the Mivra output folder");
  EXPECT_EQ(error_of(library::existing_output_folder(out.string(), "Gone")),
            "Folder no longer exists");
  EXPECT_EQ(error_of(library::existing_output_folder(out.string(), "..")),
            "Use a relative folder path inside Mivra");
  EXPECT_EQ(error_of(library::existing_output_folder((dir / "missing").string(), "Trips")),
            "No such file or directory (os error 2)");
}

// Names are trimmed, and a leading dot is allowed. Any slash, ".", "..", blank text or NUL byte is
// refused.
TEST(PathRulesTest, SafeNames) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {" Trips ", "Trips"},     {"holiday", "holiday"},
      {".hidden", ".hidden"},   {"a/b", std::nullopt},
      {"Trips/", std::nullopt},  // one component, but the stored name would never be scanned
      {"/Trips", std::nullopt}, {".", std::nullopt},
      {"..", std::nullopt},     {"", std::nullopt},
      {" \t ", std::nullopt},   {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    const auto result = library::safe_name(name);
    if (expected) {
      EXPECT_EQ(result, std::string(*expected)) << name;
    } else {
      EXPECT_EQ(error_of(result), "Use a name without slashes") << name;
    }
  }
}

// Numbering starts at 2 and skips taken names: with Clip.mp4 and Clip (2).mp4 present, the answer
// is Clip (3).mp4. The number goes before the last dot, except that ".env", whose only dot leads
// it, takes it at the end. A dangling link does not count as taken.
TEST(PathRulesTest, AvailableDestinationNumbersClashes) {
  test_support::TempDir dir;
  const fs::path folder = dir / "out";
  fs::create_directories(folder / "Trips");
  fs::create_directories(folder / "My.Clips");
  test_support::write_file(folder / "Clip.mp4", "");
  test_support::write_file(folder / "Clip (2).mp4", "");
  test_support::write_file(folder / ".env", "");
  fs::create_symlink(folder / "nowhere", folder / "dangling");

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Clip.mp4", "Clip (3).mp4"}, {"Trips", "Trips (2)"}, {"My.Clips", "My (2).Clips"},
      {".env", ".env (2)"},         {"new.mp4", "new.mp4"}, {"dangling", "dangling"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(library::available_destination(folder.string(), name),
              (folder / std::string(expected)).string())
        << name;
  }
}

// Ownership is exact string equality within the named job. A doubled slash, a trailing slash, the
// wrong job id or another file are all refused.
TEST(PathRulesTest, OwnedArtifactMatchesTheRecordedPathExactly) {
  models::JobRecord job;
  job.id = 7;
  job.artifacts.push_back({models::ArtifactKind::Video, "/out/a.mp4", "r1", {}, {}});
  const std::vector<models::JobRecord> jobs{job};
  EXPECT_TRUE(library::owned_artifact(jobs, 7, "/out/a.mp4"));
  for (const auto& [id, path] : std::vector<std::pair<std::uint64_t, std::string>>{
           {7, "/out//a.mp4"}, {7, "/out/a.mp4/"}, {8, "/out/a.mp4"}, {7, "/out/b.mp4"}}) {
    EXPECT_EQ(error_of(library::owned_artifact(jobs, id, path)), "File is not in the Mivra library")
        << id << " " << path;
  }
}

// Results come back as errno values. EEXIST is returned whenever the target exists, even when it
// is the source itself, and 0 on success. ENOENT follows because "a" was already moved to "c".
TEST(PathRulesTest, RenameNeverReplaces) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a", "a");
  test_support::write_file(dir / "b", "b");
  EXPECT_EQ(library::rename_no_replace((dir / "a").string(), (dir / "b").string()), EEXIST);
  EXPECT_EQ(test_support::read_file(dir / "b"), "b");
  EXPECT_EQ(library::rename_no_replace((dir / "a").string(), (dir / "a").string()), EEXIST);
  EXPECT_EQ(library::rename_no_replace((dir / "a").string(), (dir / "c").string()), 0);
  EXPECT_EQ(test_support::read_file(dir / "c"), "a");
  EXPECT_EQ(library::rename_no_replace((dir / "a").string(), (dir / "d").string()), ENOENT);
}

}  // namespace
