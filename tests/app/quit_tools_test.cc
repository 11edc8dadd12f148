// Quitting while the window's own tools hang: a source preview's yt-dlp and a
// storyboard's ffmpeg that never end. SIGTERM ends the application with
// status 0, and neither tool, nor anything a tool started, outlives it.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tool that starts a child of its own, notes both ids in `<name>.pids`
// (one line per run) and waits forever.
void write_hanging_tool(const fs::path& tools, const std::string& name) {
  const fs::path pids = tools / (name + ".pids");
  test_support::write_file(tools / name,
                           "#!/bin/sh\n"
                           "sleep 600 </dev/null >/dev/null 2>&1 &\n"
                           "echo \"$$ $!\" >> '" +
                               pids.string() +
                               "'\n"
                               "wait\n");
  fs::permissions(tools / name, fs::perms::owner_all);
}

std::vector<pid_t> pids_of(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Both commands started, neither awaited.
constexpr const char* kScript = R"JS(
  call('source_preview', {source: {kind: 'youtube',
                                   url: 'https://www.youtube.com/watch?v=aqz-KE-bpKQ',
                                   title: null}});
  call('clip_storyboard', {path: '@CLIP@'});
  return {started: true};
)JS";

TEST(QuitTools, SigtermEndsTheApplicationAndEveryToolWhileAPreviewAndAStoryboardHang) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  home.finish_desktop_setup();
  const fs::path tools = home.root() / "tools";
  fs::create_directories(tools);
  write_hanging_tool(tools, "yt-dlp");
  write_hanging_tool(tools, "ffmpeg");
  // The storyboard's probe answers at once; only its ffmpeg hangs.
  test_support::write_file(tools / "ffprobe", "#!/bin/sh\necho 3.000000\n");
  fs::permissions(tools / "ffprobe", fs::perms::owner_all);
  const fs::path clip = home.root() / "clip.mp4";
  test_support::write_file(clip, "not really a video");

  const fs::path result_file = home.root() / "page-result.json";
  std::vector<pid_t> started;
  {
    AppProcess app(home, {{"PATH", tools.string() + ":" + std::getenv("PATH")},
                          {"MIVRA_TEST_PAGE_SCRIPT",
                           std::string(kPageCallStatus) + filled(kScript, "@CLIP@", clip.string())},
                          {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
    ASSERT_EQ(page_json(result_file, 90s), nlohmann::json({{"started", true}}));
    ASSERT_TRUE(wait_until(
        [&] {
          return !pids_of(tools / "yt-dlp.pids").empty() && !pids_of(tools / "ffmpeg.pids").empty();
        },
        60s))
        << "the preview's and the storyboard's tools did not both start";

    app.signal(SIGTERM);
    // Bounds only the failure: an application that waits on its tools never ends.
    EXPECT_EQ(app.wait(10s), 0) << "the application did not end while its tools hung";
    for (const char* name : {"yt-dlp.pids", "ffmpeg.pids"}) {
      for (pid_t pid : pids_of(tools / name)) started.push_back(pid);
    }
  }

  std::vector<pid_t> alive;
  for (pid_t pid : started) {
    if (!wait_until([&] { return test_support::process_gone(pid); }, 5s)) alive.push_back(pid);
  }
  EXPECT_TRUE(alive.empty()) << alive.size() << " of the application's tools outlived it";
  for (pid_t pid : alive) ::kill(pid, SIGKILL);  // leave nothing behind a failed run
}

}  // namespace
}  // namespace app_test
