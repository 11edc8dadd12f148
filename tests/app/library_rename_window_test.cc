// A rename being typed in the real window while a cut finishes: the new clip
// comes first at Home, the clip being renamed moves on to the next row, and
// its name field keeps the text typed so far and the focus, in the list and
// in the grid.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/library_seed.h"
#include "tests/support/app_process.h"
#include "tests/support/media_fixture.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Enough clips to fill the grid's first row at any width the window takes.
constexpr int kJobs = 8;

// Tops are rounded to whole pixels so that tiles in one row compare equal. For each view mode the
// script picks the last tile of the first row, starts a rename from its context menu, and types "
// kept". It then runs a real cut, whose new clip takes the first place and pushes the picked tile
// down a row, and measures where the tile went and what became of the field. The two animation
// frames after a switch or an insert let the layout settle before anything is measured. The job
// poll allows 1200 tries at 100 ms, about two minutes.
constexpr const char* kScript = R"JS(
  // A real cut runs in the middle: up to two minutes at each step.
  const wait = (probe) => until(probe, 2400);
  const clips = () => [...document.querySelectorAll('[data-entry^="artifact:"]')];
  const tile = (key) => document.querySelector(`[data-entry="${CSS.escape(key)}"]`);
  const field = () => document.querySelector('input[aria-label="Name"]');
  const top = (key) => Math.round(tile(key).getBoundingClientRect().top);

  if (!await wait(() => clips().length === CLIPS)) return {error: 'the seeded clips never showed'};
  const results = [];
  for (const mode of ['List view', 'Grid view']) {
    document.querySelector(`[role="radio"][aria-label="${mode}"]`).click();
    await wait(() => document.querySelector(`[role="radio"][aria-label="${mode}"][aria-checked="true"]`));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

    // The clip drawn last in the first row.
    const firstTop = top(clips()[0].dataset.entry);
    const key = clips().filter((e) => top(e.dataset.entry) === firstTop).at(-1).dataset.entry;
    const out = {mode, key, before: top(key)};

    const box = tile(key).getBoundingClientRect();
    tile(key).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
      clientX: box.left + 10, clientY: box.top + 10, button: 2}));
    const rename = await wait(() => [...document.querySelectorAll('[role="menuitem"]')]
      .find((item) => item.textContent.trim() === 'Rename'));
    if (!rename) return {...out, error: 'no Rename item'};
    rename.click();
    if (!await wait(() => field() && document.activeElement === field())) return {...out, error: 'the name field never took the focus'};
    document.execCommand('insertText', false, ' kept');
    out.typed = field().value;

    // A cut finishes: its clip is the newest and comes first.
    const requestId = 'rename-' + results.length;
    await call('create_job', {request: {requestId,
      source: {kind: 'local', path: SOURCE, title: 'Source'},
      outputMode: 'separate', preset: {qualityHeight: null},
      ranges: [{id: 'r1', startMs: 0, endMs: 1500, mediaKind: 'video'}]}});
    let finished = null;
    for (let tries = 0; tries < 1200 && !finished; tries++) {
      const job = (await call('list_jobs')).find((j) => j.requestId === requestId);
      if (job && job.status === 'completed') finished = job;
      else if (job && job.status === 'failed') return {...out, error: 'the cut failed: ' + job.error};
      else await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (!finished) return {...out, error: 'the cut did not finish'};
    const newKey = 'artifact:' + finished.artifacts[0].path;
    if (!await wait(() => clips()[0]?.dataset.entry === newKey)) return {...out, error: 'the new clip never came first'};
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

    out.after = top(key);
    out.value = field() ? field().value : null;
    out.focused = field() !== null && document.activeElement === field();
    results.push(out);

    // Cancelled, so the next mode starts from the seeded names.
    field()?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));
    if (!await wait(() => !field())) return {results, error: 'the rename did not end'};
  }
  return {results};
)JS";

// Afterwards the test checks, in both modes, that the tile lies lower than before and that the
// field kept both its text and the focus.
TEST(LibraryRenameWindow, ARenameKeepsItsTextAndFocusWhenACutFinishes) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  home.finish_desktop_setup();
  const fs::path out = home.data_dir() / "Clips";
  // With a single folder, each job puts two clips at Home and its third clip inside "Folder 0", so
  // Home shows 2 * kJobs = 16 clip entries, the CLIPS count the script waits for.
  const Status seeded = seed_library(home.data_dir() / "mivra.db", out, kJobs, 1);
  ASSERT_TRUE(seeded) << seeded.error();
  // The source is 3 s long, so the cut range of 0 to 1500 ms lies inside it.
  const fs::path source = home.root() / "home" / "source.mp4";
  media_fixture::make_media(source, 3.0);

  // kPageHelpers comes before the constants because the script's wait calls until from it.
  const std::string script = std::string(kPageCall) + kPageHelpers +
                             "const SOURCE = " + Json(source.string()).dump() +
                             ", CLIPS = " + std::to_string(2 * kJobs) + ";\n" + kScript;
  const fs::path result_file = home.root() / "page-result.json";
  AppProcess app(
      home, {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  const Json result = page_json(result_file, 200s);
  ASSERT_FALSE(result.is_null()) << "the page never answered";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // One result per view mode, list first, then grid.
  ASSERT_EQ(result["results"].size(), 2u) << result.dump();
  for (const Json& mode : result["results"]) {
    SCOPED_TRACE(mode.dump());
    // The key looks like "artifact:/…/Clips/clip-3-a.mp4"; its stem, "clip-3-a", is the old name
    // without the extension. The prefix only touches the parent part.
    const std::string file = fs::path(mode["key"].get<std::string>()).stem().string();
    // Typing lands after the stem and before ".mp4", so "clip-3-a" becomes "clip-3-a kept.mp4".
    EXPECT_EQ(mode["typed"], file + " kept.mp4");
    // It moved to another row.
    EXPECT_GT(mode["after"].get<int>(), mode["before"].get<int>());
    // The value read after the cut must still hold what was typed before the new clip arrived.
    EXPECT_EQ(mode["value"], file + " kept.mp4");
    EXPECT_EQ(mode["focused"], true);
  }

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
