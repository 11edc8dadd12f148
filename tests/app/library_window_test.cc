// The library in the real window: a local cut made through the page's
// commands, its preview images drawn from the asset scheme, the clip played
// and sought from the loopback media server, and folder and clip operations
// checked on disk and in the desktop Trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/media_fixture.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AppLibraryWindow, PreviewsMediaAndClipOperations) {
  test_support::TempDir dir;
  Home home(dir.path(), free_port());
  const fs::path out = home.root() / "home" / "Clips";
  // The space in the name matters because the script builds asset and media URLs by encoding each
  // path segment with encodeURIComponent. Playing and seeking this clip therefore exercises that
  // encoding.
  const fs::path source = home.root() / "home" / "source clip.mp4";
  fs::create_directories(out);
  media_fixture::make_media(source, 3.0);
  const fs::path result_file = home.root() / "page-result.json";

  // Only kPageCall is prepended here, so the script defines its own wait and event helpers. event
  // resolves on the named media event or rejects on the element's "error".
  const std::string script = std::string(kPageCall) + filled(filled(R"JS(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const event = (element, name) => new Promise((resolve, reject) => {
      element.addEventListener(name, () => resolve(true), {once: true});
      element.addEventListener('error', () => reject(new Error(name + ' failed')), {once: true});
    });
    const enc = (path) => path.split('/').map(encodeURIComponent).join('/');
    const files = window.__MIVRA_FILES__;
    const out = {frozen: Object.isFrozen(files), hasMedia: typeof files.media === 'string'};

    await call('set_output_folder', {path: '@OUT@'});
    await call('create_job', {request: {requestId: 'lib-1', source: {kind: 'local', path: '@SOURCE@', title: 'Source'},
      outputMode: 'separate', preset: {qualityHeight: null},
      ranges: [{id: 'r1', startMs: 0, endMs: 2000, mediaKind: 'video'}]}});
    let job = null;
    for (let tries = 0; tries < 600 && !job; tries++) {
      const list = await call('list_jobs');
      if (list[0] && list[0].status === 'failed') throw new Error('cut failed: ' + list[0].error);
      if (list[0] && list[0].status === 'completed') job = list[0];
      else await wait(100);
    }
    if (!job) throw new Error('the cut did not finish');
    const clip = job.artifacts[0].path;

    // The snapshot's scan runs in the background; a later one shows the clip.
    let snapshot = await call('library_snapshot');
    for (let tries = 0; tries < 100 && !(clip in snapshot.modified); tries++) {
      await wait(300);
      snapshot = await call('library_snapshot');
    }
    out.modified = clip in snapshot.modified;
    out.details = await call('artifact_details', {jobId: job.id, path: clip});

    const board = await call('clip_storyboard', {path: clip});
    const image = new Image();
    image.src = files.asset + enc(board);
    await image.decode();
    out.boardWidth = image.naturalWidth;

    const drag = await call('draggable_artifact', {jobId: job.id, path: clip});
    const icon = new Image();
    icon.crossOrigin = 'anonymous';
    icon.src = files.asset + enc(drag.iconPath);
    await icon.decode();
    const canvas = document.createElement('canvas');
    canvas.width = icon.naturalWidth;
    canvas.height = icon.naturalHeight;
    canvas.getContext('2d').drawImage(icon, 0, 0);
    out.dataUrl = canvas.toDataURL().startsWith('data:image/png');

    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    video.src = files.media + enc(clip);
    document.body.appendChild(video);
    await event(video, 'loadedmetadata');
    out.duration = video.duration;
    video.currentTime = 1.5;
    out.seeked = await event(video, 'seeked');

    const wrongToken = files.media.replace(/\/[0-9a-f]{64}$/, '/' + '0'.repeat(64));
    try {
      const response = await fetch(wrongToken + enc(clip));
      out.wrongToken = response.status;
    } catch (error) {
      out.wrongToken = 'refused';
    }
    const outside = new Image();
    outside.src = files.asset + '/etc/hostname';
    out.outside = await outside.decode().then(() => 'loaded', () => 'refused');

    await call('create_output_folder', {name: 'Trips'});
    await call('move_library_items', {items: [{kind: 'artifact', jobId: job.id, path: clip}], folder: 'Trips'});
    const moved = (await call('list_jobs'))[0].artifacts[0].path;
    const renamed = await call('rename_artifact', {jobId: job.id, path: moved, name: 'renamed.mp4'});
    out.renamed = renamed;
    await call('delete_library_items', {items: [{kind: 'artifact', jobId: job.id, path: renamed}]});
    out.jobsAfter = (await call('list_jobs')).length;
    return out;
  )JS",
                                                                    "@OUT@", out.string()),
                                                             "@SOURCE@", source.string());

  AppProcess app(
      home, {{"MIVRA_TEST_PAGE_SCRIPT", script}, {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  // The cut may take up to about 60 s of polling, and the library scan up to another 100 tries at
  // 300 ms. The 150 s wait covers both.
  const auto result = page_json(result_file, 150s);
  ASSERT_FALSE(result.is_null()) << "the page never answered";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // files is the page's window.__MIVRA_FILES__. It must be frozen and carry a media base string
  // alongside the asset base used below.
  EXPECT_EQ(result["frozen"], true);
  EXPECT_EQ(result["hasMedia"], true);
  EXPECT_EQ(result["modified"], true);
  // The details give the clip's resolution as width, the multiplication sign U+00D7, then height.
  // A local source has no sourceUrl, so that field is null.
  EXPECT_EQ(result["details"]["resolution"], "160 \u00d7 120");
  EXPECT_EQ(result["details"]["sourceUrl"], nullptr);
  // boardWidth is the natural width of the storyboard image, loaded through the asset scheme from
  // the path clip_storyboard returned.
  EXPECT_EQ(result["boardWidth"], 1024);
  EXPECT_EQ(result["dataUrl"], true);
  // The cut range is 0 to 2000 ms of a 3 s source, so the media server's clip should report about
  // 2.0 s. seeked confirms that setting currentTime to 1.5 completed without an error event.
  EXPECT_NEAR(result["duration"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(result["seeked"], true);
  // The script replaces the trailing 64 hex digits of the media base with 64 zeros. Either the
  // fetch itself fails, recorded as "refused", or the server answers 403.
  EXPECT_TRUE(result["wrongToken"] == "refused" || result["wrongToken"] == 403)
      << result["wrongToken"];
  // /etc/hostname lies outside the library, and decoding it through the asset scheme must fail.
  EXPECT_EQ(result["outside"], "refused");
  // The clip was first moved into Trips, then renamed there. rename_artifact returns the new full
  // path, which must sit under out/Trips.
  EXPECT_EQ(result["renamed"], (out / "Trips" / "renamed.mp4").string());
  // Deleting the job's only artifact leaves list_jobs empty.
  EXPECT_EQ(result["jobsAfter"], 0);

  // On disk: the folder stays, the clip went to the desktop Trash.
  EXPECT_TRUE(fs::is_directory(out / "Trips"));
  // The Trips folder survives the delete, but the renamed clip is gone from it.
  EXPECT_FALSE(fs::exists(out / "Trips" / "renamed.mp4"));
  // The deleted clip is expected in Home's data/Trash/files rather than erased outright.
  EXPECT_TRUE(fs::exists(home.root() / "data" / "Trash" / "files" / "renamed.mp4"));
  // The application must end on SIGTERM with status 0 within 20 s, after the library operations
  // and deletion have finished.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
