// The New cut dialog in the real window: WebKitGTK frames the website's player
// page, which nests a frame of another origin, the way the real page nests
// YouTube's player; once that frame answers, the page says it is ready and
// the mark buttons turn on.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kVideoId = "dQw4w9WgXcQ";

// One loopback site serving a single page at `path`.
class Site {
 public:
  Site(std::string path, std::string page) : page_(std::move(page)) {
    server_.Get(path, [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(page_, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits() const { return hits_.load(); }

 private:
  std::string page_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> hits_ = 0;
  std::thread thread_;
};

// Opens New Clip, types the link as a user would and waits for the marks.
constexpr const char* kScript = R"JS(
  const newClip = await until(() =>
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New Clip'));
  if (!newClip) return { error: 'no New Clip button' };
  newClip.click();
  const field = await until(() => document.querySelector('input[aria-label="YouTube URL"]'));
  if (!field) return { error: 'no link field' };
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setValue.call(field, LINK);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  const frame = await until(() => document.querySelector('iframe[title="YouTube preview"]'));
  const mark = await until(() => {
    const button = document.querySelector('button[aria-label="Mark start"]');
    return button && !button.disabled ? button : null;
  });
  return {
    frameSrc: frame ? frame.getAttribute('src') : null,
    markEnabled: Boolean(mark),
    heading: document.querySelector('[role="dialog"] h2')?.textContent ?? null,
  };
)JS";

TEST(NewCutWindow, NestedPlayerFrameLoadsAndTheMarksTurnOn) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  // The set-up dialog would outrank New cut.
  home.finish_desktop_setup();

  Site embed("/embed.html",
             "<!doctype html><script>parent.postMessage('embed ready', '*')</script>");
  Site website("/player.html", filled(R"HTML(<!doctype html><body style="margin:0"><script>
    const videoId = new URLSearchParams(location.search).get('v');
    addEventListener('message', (event) => {
      if (event.origin !== EMBED || event.data !== 'embed ready') return;
      parent.postMessage({ type: 'mivra:player', videoId, ready: true, duration: 30,
                           title: 'Window song' }, '*');
    });
    const nested = document.createElement('iframe');
    nested.src = EMBED + '/embed.html';
    document.body.append(nested);
  </script>)HTML",
                                      "EMBED", Json(embed.origin()).dump()));

  const auto result_file = home.root() / "page-result.json";
  const std::string link = std::string("https://www.youtube.com/watch?v=") + kVideoId;
  AppProcess app(
      home, {{"MIVRA_WEBSITE_ORIGIN", website.origin()},
             {"MIVRA_PLAYER_EMBED_ORIGIN", embed.origin()},
             {"MIVRA_TEST_PAGE_SCRIPT", kPageHelpers + filled(kScript, "LINK", Json(link).dump())},
             {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  const Json result = page_json(result_file, 90s);
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["frameSrc"], website.origin() + "/player.html?v=" + kVideoId) << result.dump();
  EXPECT_EQ(result["markEnabled"], true) << result.dump();
  EXPECT_EQ(result["heading"], "Window song") << result.dump();
  EXPECT_GE(embed.hits(), 1);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
