// A large library in the real window: thousands of finished jobs seeded
// straight into the store, with tiny clip files, load; the view draws only
// the entries near it, scrolls to the last clip, and a rename made through
// the command shows at the next poll.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/library_seed.h"
#include "tests/support/app_process.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each job seeds two clips at the output folder's top and a third inside one folder. Seeded job
// ids run from 1, so the job at index kJobs - 1 has id kJobs, which is why the script gets
// LAST_JOB = kJobs.
constexpr int kJobs = 2000;
// Jobs go to folders by job % kFolders, so each of the 40 folders holds 50 clips; the script waits
// until exactly this many folder entries are drawn.
constexpr int kFolders = 40;

// The wait helper polls every 50 ms for up to 1200 tries, about a minute, and returns the probe's
// first truthy value or null. The list scrolls inside the nearest .overflow-y-auto ancestor of the
// first tile; setting its scrollTop to its scrollHeight jumps to the end, where the first clip
// must be gone and the last must be drawn.
constexpr const char* kScript = R"JS(
  const wait = async (probe, limit = 1200) => {
    for (let tries = 0; tries < limit; tries++) {
      const found = probe();
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return null;
  };
  const tile = (path) => document.querySelector(`[data-entry="artifact:${CSS.escape(path)}"]`);
  const drawn = () => document.querySelectorAll('[data-entry]').length;
  const out = {};

  // The folders come with the output folder's scan, which may follow the first snapshot.
  const folders = () => document.querySelectorAll('[data-entry^="folder:"]').length;
  await wait(() => folders() === FOLDERS);
  out.folders = folders();
  if (!await wait(() => tile(FIRST))) return {error: 'the first clip never showed'};
  out.drawnAtTop = drawn();

  const body = tile(FIRST).closest('.overflow-y-auto');
  body.scrollTop = body.scrollHeight;
  out.lastShown = Boolean(await wait(() => tile(LAST)));
  out.firstGone = !tile(FIRST);
  out.drawnAtBottom = drawn();

  const renamed = await call('rename_artifact', {jobId: LAST_JOB, path: LAST, name: 'renamed last.mp4'});
  out.renamed = renamed;
  out.renamedShown = Boolean(await wait(() => tile(renamed)));
  out.oldGone = !tile(LAST);
  return out;
)JS";

TEST(LibraryLargeWindow, LoadsScrollsAndShowsARenameAtTheNextPoll) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  home.finish_desktop_setup();
  const fs::path out = home.data_dir() / "Clips";
  const Status seeded = seed_library(home.data_dir() / "mivra.db", out, kJobs, kFolders);
  ASSERT_TRUE(seeded) << seeded.error();

  // Job 0 is seeded newest and job kJobs - 1 oldest, so clip-0-a should be drawn at the top and
  // clip-1999-b at the end of the list.
  const fs::path first = top_clip(out, 0, 'a');
  const fs::path last = top_clip(out, kJobs - 1, 'b');
  // The paths go through Json(...).dump() so that quotes and backslashes in them still form valid
  // JavaScript string literals.
  const std::string script =
      std::string(kPageCall) + "const FIRST = " + Json(first.string()).dump() +
      ", LAST = " + Json(last.string()).dump() + ", LAST_JOB = " + std::to_string(kJobs) +
      ", FOLDERS = " + std::to_string(kFolders) + ";\n" + kScript;
  const fs::path result_file = home.root() / "page-result.json";
  AppProcess app(
      home, {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  // The script's waits can add up to several minutes in the worst case, hence the long limit.
  const Json result = page_json(result_file, 200s);
  ASSERT_FALSE(result.is_null()) << "the page never answered";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // 40 folders and 4,000 clips at Home, of which only a few screens are drawn.
  EXPECT_EQ(result["folders"], kFolders) << result.dump();
  // Fewer than 300 drawn entries out of thousands shows that only the entries near the view are
  // drawn, both here and after the scroll.
  EXPECT_LT(result["drawnAtTop"].get<int>(), 300) << result.dump();
  EXPECT_EQ(result["lastShown"], true) << result.dump();
  EXPECT_EQ(result["firstGone"], true) << result.dump();
  EXPECT_LT(result["drawnAtBottom"].get<int>(), 300) << result.dump();
  // The command answers the renamed file's full path, which stays in the same folder as the old
  // clip.
  EXPECT_EQ(result["renamed"], (out / "renamed last.mp4").string()) << result.dump();
  EXPECT_EQ(result["renamedShown"], true) << result.dump();
  EXPECT_EQ(result["oldGone"], true) << result.dump();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
