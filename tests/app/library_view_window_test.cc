// The library view in the real window: a clip cut through the page's
// commands shows as a tile, its storyboard loads from the asset scheme while
// the pointer moves over it, the clip player plays it from the media server,
// and a held tile draws its drag image into a canvas that exports as PNG.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/media_fixture.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs after the cut: the interface's own polling shows the clip in its
// folder.
constexpr const char* kViewScript = R"JS(
  const rel = CLIP.slice(OUT.length + 1);
  const folderName = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '';
  // A clip inside a sub-folder is reached through its folder tile.
  if (folderName !== '') {
    const folder = await until(() => document.querySelector(`[data-entry="folder:${folderName}"]`));
    if (!folder) return {error: 'no folder tile', clip: CLIP};
    folder.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  }
  const tile = await until(() => document.querySelector(`[data-entry="artifact:${CLIP}"]`));
  if (!tile) return {error: 'no clip tile'};
  const out = {name: tile.getAttribute('aria-label')};

  const hover = tile.querySelector('[data-storyboard]');
  const box = hover.getBoundingClientRect();
  const right = box.right - 1, middle = box.top + box.height / 2;
  pointer(hover, 'pointerover', right, middle);
  pointer(hover, 'pointermove', right, middle);
  const sheet = await until(() => tile.querySelector('[data-frame]'));
  out.frame = sheet ? sheet.getAttribute('data-frame') : null;
  if (sheet) {
    const address = /url\("(.*)"\)/.exec(sheet.style.backgroundImage)[1];
    const image = new Image();
    image.src = address;
    out.sheetWidth = await image.decode().then(() => image.naturalWidth, () => 0);
  }
  pointer(hover, 'pointerout', -1, -1);

  // The drag-out itself is the desktop's; here the page's request is kept.
  const realFetch = window.fetch;
  window.fetch = (input, init) => {
    if (String(input).endsWith('/__ipc/drag.start_drag')) {
      window.__drag = JSON.parse(init.body);
      return Promise.resolve(new Response('"Cancelled"', {status: 200}));
    }
    return realFetch(input, init);
  };
  const failures = [];
  const realError = console.error;
  console.error = (...args) => { failures.push(args.map(String).join(' ')); realError(...args); };
  const thumb = hover.parentElement;
  const at = thumb.getBoundingClientRect();
  pointer(hover, 'pointerdown', at.left + 10, at.top + 10);
  const drag = await until(() => window.__drag || (failures.length ? {failed: failures} : null));
  pointer(document, 'pointerup', at.left + 10, at.top + 10);
  window.fetch = realFetch;
  console.error = realError;
  if (drag && drag.image) {
    const bytes = atob(drag.image.slice('data:image/png;base64,'.length));
    out.drag = {files: drag.item, png: bytes.startsWith('\x89PNG'), phys: bytes.includes('pHYs')};
  } else {
    out.drag = drag;
  }

  tile.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  const video = await until(() => document.querySelector('[aria-label="Clip player"] video'));
  if (!video) return {...out, error: 'no player'};
  // Muted through the player's own key: the test display has no sound card.
  const player = document.querySelector('[aria-label="Clip player"]');
  player.dispatchEvent(new KeyboardEvent('keydown', {key: 'm', bubbles: true, cancelable: true}));
  out.muted = video.muted;
  if (video.paused) await video.play().catch((failure) => { out.playFailure = String(failure); });
  out.played = Boolean(await until(() => video.currentTime > 0.3));
  if (!out.played) {
    out.video = {paused: video.paused, readyState: video.readyState, error: video.error && video.error.code,
                 src: video.currentSrc, alert: document.querySelector('[role="dialog"] [role="alert"]')?.textContent};
  }
  return out;
)JS";

// The test runs a single page script in the real application. The script is made of the page
// helpers, the call wrapper, the cut set-up with OUT and SOURCE filled in, and then kViewScript.
// kViewScript continues in the same function body, so it can use CLIP, OUT, pointer and until
// directly. Whatever the script returns is written to result_file, and every assertion below reads
// that file.
TEST(LibraryViewWindow, TileStoryboardPlayerAndDragImage) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  // The set-up dialog would outrank the clip player.
  home.finish_desktop_setup();
  // kViewScript strips OUT plus one separator from CLIP to decide whether a folder tile must be
  // opened first. OUT must therefore be the exact prefix of the artifact paths produced after
  // set_output_folder.
  const fs::path out = home.root() / "home" / "Clips";
  const fs::path source = home.root() / "home" / "source.mp4";
  fs::create_directories(out);
  // The script cuts 0 to 2500 ms from this 4 s source, so the clip runs 2.5 s. That leaves room
  // for the player check, which waits for currentTime to pass 0.3.
  media_fixture::make_media(source, 4.0);

  // The page cuts the clip, then hands the script its path through a global.
  const std::string script = std::string(kPageHelpers) + kPageCall +
                             filled(filled(R"JS(
    const OUT = @OUT@, SOURCE = @SOURCE@;
    const pointer = (target, type, x, y) => target.dispatchEvent(new PointerEvent(type,
      {bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0,
       buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, pointerType: 'mouse', isPrimary: true}));
    await call('set_output_folder', {path: OUT});
    await call('create_job', {request: {requestId: 'view-1',
      source: {kind: 'local', path: SOURCE, title: 'Source'},
      outputMode: 'separate', preset: {qualityHeight: null},
      ranges: [{id: 'r1', startMs: 0, endMs: 2500, mediaKind: 'video'}]}});
    let job = null;
    for (let tries = 0; tries < 600 && !job; tries++) {
      const list = await call('list_jobs');
      if (list[0] && list[0].status === 'completed') job = list[0];
      else await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (!job) return {error: 'the cut did not finish'};
    const CLIP = job.artifacts[0].path;
  )JS",
                                           "@OUT@", Json(out.string()).dump()),
                                    "@SOURCE@", Json(source.string()).dump()) +
                             kViewScript;
  // The script travels through the environment and answers through this file. The cut alone may
  // poll list_jobs up to 600 times at 100 ms, about 60 s, so the 150 s wait covers it with room
  // for the tile, storyboard and player steps.
  const fs::path result_file = home.root() / "page-result.json";
  AppProcess app(
      home, {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  const Json result = page_json(result_file, 150s);
  // A null result means the file never appeared in time. An "error" key carries the script's own
  // early-return reason, such as a missing folder tile, clip tile or player, and the dump shows
  // which one.
  ASSERT_FALSE(result.is_null()) << "the page never answered";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // This is the frame the page chose for a pointer one pixel inside the storyboard's right edge,
  // half-way down. A positive sheetWidth shows that the background URL, fetched from the asset
  // scheme, decoded as an image.
  EXPECT_EQ(result["frame"], "11") << result.dump();
  EXPECT_GT(result["sheetWidth"].get<int>(), 0) << result.dump();
  // drag is either the summary object or the value until produced when no start_drag request came:
  // null, or {failed: [...]} with the console errors. Only the summary has "png", so this ASSERT
  // stops the checks that depend on it.
  ASSERT_TRUE(result["drag"].contains("png")) << result.dump();
  EXPECT_EQ(result["drag"]["png"], true);
  // "phys" comes from a plain byte search of the decoded image for a pHYs chunk, so the drag image
  // must carry none.
  EXPECT_EQ(result["drag"]["phys"], false);
  // files is the item list of the intercepted start_drag body: one path for the one held tile.
  EXPECT_EQ(result["drag"]["files"].size(), 1u);
  // muted is read after the player's own "m" key handler runs, not set on the video element by the
  // script.
  EXPECT_EQ(result["muted"], true) << result.dump();
  EXPECT_EQ(result["played"], true) << result.dump();

  // The application must end on SIGTERM with status 0 within 20 s, after the player has been left
  // open.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
