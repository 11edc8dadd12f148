// Real pointer drags between the window and another application, driven by
// xdotool under Xvfb (no window manager: X drag and drop goes from client to
// client). A clip held and dragged out lands in the other window as its
// file:// address with a copy and stays in the library, twice in a row and
// after a window move; files dragged in from there onto a folder tile reach
// the page as drop events, and move the clip when one is a library clip.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/media_fixture.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Point {
  int x = 0;
  int y = 0;
  Point operator+(Point other) const { return {x + other.x, y + other.y}; }
  Point operator-(Point other) const { return {x - other.x, y - other.y}; }
  bool operator==(const Point&) const = default;
};

// What xdotool printed, or none when it failed (a search that finds nothing).
std::optional<std::string> run_xdotool(const std::vector<std::string>& args) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], 1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::vector<std::string> words = args;
    words.insert(words.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp("xdotool", argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string out;
  std::array<char, 512> buffer;
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void xdotool(const std::vector<std::string>& args) {
  EXPECT_TRUE(run_xdotool(args)) << "xdotool " << args.front() << " failed";
}

void move_to(Point at) {
  xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
}

// The primary button held down until `release`, or until the scope ends, so
// a failed step leaves the shared display with no button stuck.
class Press {
 public:
  Press() { xdotool({"mousedown", "1"}); }
  ~Press() { release(); }
  Press(const Press&) = delete;
  Press& operator=(const Press&) = delete;
  void release() {
    if (std::exchange(held_, false)) xdotool({"mouseup", "1"});
  }

 private:
  bool held_ = true;
};

// Moves the pointer from `from` to `to` in small steps, as a hand does.
void glide(Point from, Point to, int steps = 12) {
  for (int step = 1; step <= steps; ++step) {
    move_to({from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps});
    std::this_thread::sleep_for(15ms);
  }
}

// Keeps the pointer moving a pixel around `at` until `reached` holds (drag
// protocols only speak when the pointer moves); false after 15 s.
bool hover_until(Point at, const std::function<bool()>& reached) {
  int nudge = 0;
  return wait_until(
      [&] {
        move_to({at.x + (nudge++ % 2), at.y});
        return reached();
      },
      15s);
}

// The whole lines a drop-target helper wrote so far.
Json helper_log(const fs::path& log) {
  Json lines = Json::array();
  const std::string text = read_text(log);
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(Json::parse(text.substr(at, end - at)));
  }
  return lines;
}

// The entries of `list` whose `key` is `value`.
Json matching(const Json& list, const char* key, const char* value) {
  Json found = Json::array();
  for (const auto& entry : list) {
    if (entry.is_object() && entry.value(key, "") == value) found.push_back(entry);
  }
  return found;
}

// The file:// address of `path`: every byte but the unreserved ones and "/"
// percent-encoded.
std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// Scripts run in the page while the test drives the pointer from outside.
class Page {
 public:
  explicit Page(fs::path inbox) : inbox_(std::move(inbox)) { fs::create_directories(inbox_); }

  Json run(const std::string& script) {
    const std::string name = "script-" + std::to_string(++count_);
    test_support::write_file(inbox_ / (name + ".part"), std::string(kPageHelpers) + script);
    fs::rename(inbox_ / (name + ".part"), inbox_ / (name + ".js"));
    return page_json(inbox_ / (name + ".json"), 30s);
  }

  // Where the page's CSS pixel (0, 0) is on the screen, learnt from a pointer
  // event at `inside`, a screen point over the page.
  std::optional<Point> origin(Point inside) {
    run("window.__screen = null; return true;");
    move_to(inside + Point{2, 2});
    move_to(inside);
    Json origin = run("return await until(() => window.__screen);");
    if (!origin.is_array()) return std::nullopt;
    return Point{origin[0].get<int>(), origin[1].get<int>()};
  }

  // The centre of the element marked `entry`, in the page's pixels.
  std::optional<Point> entry_centre(const std::string& entry) {
    Json centre = run(filled(R"JS(
      const element = await until(() => document.querySelector(`[data-entry="ENTRY"]`));
      if (!element) return null;
      const box = element.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    )JS",
                             "ENTRY", entry));
    if (!centre.is_array()) return std::nullopt;
    return Point{centre[0].get<int>(), centre[1].get<int>()};
  }

 private:
  fs::path inbox_;
  int count_ = 0;
};

struct Box {
  Point at;
  Point size;
  Point centre() const { return {at.x + size.x / 2, at.y + size.y / 2}; }
};

// The largest visible window of process `pid`: its toplevel.
std::optional<Box> window_of(pid_t pid) {
  std::optional<Box> found;
  auto ids = run_xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::istringstream lines(ids.value_or(""));
  for (std::string id; std::getline(lines, id);) {
    std::istringstream shell(run_xdotool({"getwindowgeometry", "--shell", id}).value_or(""));
    Box box;
    for (std::string line; std::getline(shell, line);) {
      auto value = [&](const char* name) { return std::stoi(line.substr(std::strlen(name))); };
      if (line.starts_with("X=")) box.at.x = value("X=");
      if (line.starts_with("Y=")) box.at.y = value("Y=");
      if (line.starts_with("WIDTH=")) box.size.x = value("WIDTH=");
      if (line.starts_with("HEIGHT=")) box.size.y = value("HEIGHT=");
    }
    if (!found || box.size.x * box.size.y > found->size.x * found->size.y) found = box;
  }
  return found;
}

// Cuts a clip through the page's commands, makes two folders beside it, waits
// for their tiles and starts recording what the test looks at: where the page
// sits on the screen, the drag-out requests and their answers, and the
// window's file-drop events through a listener of the test's own.
constexpr const char* kSetUp = R"JS(
  await call('set_output_folder', {path: OUT});
  await call('create_output_folder', {name: 'Trips'});
  await call('create_output_folder', {name: 'Other'});
  await call('create_job', {request: {requestId: 'real-drag',
    source: {kind: 'local', path: SOURCE, title: 'Café night'},
    outputMode: 'separate', preset: {qualityHeight: null},
    ranges: [{id: 'r1', startMs: 0, endMs: 2000, mediaKind: 'video'}]}});
  let job = null;
  for (let tries = 0; tries < 600 && !job; tries++) {
    const list = await call('list_jobs');
    if (list[0] && list[0].status === 'failed') return {error: 'cut failed: ' + list[0].error};
    if (list[0] && list[0].status === 'completed') job = list[0];
    else await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!job) return {error: 'the cut did not finish'};
  const clip = job.artifacts[0].path;
  const tiles = await until(() => document.querySelector(`[data-entry="artifact:${clip}"]`) &&
                                   document.querySelector('[data-entry="folder:Trips"]') &&
                                   document.querySelector('[data-entry="folder:Other"]'));
  if (!tiles) return {error: 'no tiles'};

  window.__call = call;
  window.__screen = null;
  document.addEventListener('pointermove', (event) => {
    window.__screen = [event.screenX - event.clientX, event.screenY - event.clientY];
  }, true);
  window.__drags = [];
  const realFetch = window.fetch;
  window.fetch = (input, init) => {
    const answer = realFetch(input, init);
    if (String(input).endsWith('/__ipc/drag.start_drag')) {
      const drag = {files: JSON.parse(init.body).item, result: null};
      window.__drags.push(drag);
      answer.then((response) => response.clone().text())
            .then((text) => { drag.result = text; }, (failure) => { drag.result = String(failure); });
    }
    return answer;
  };
  window.__drops = [];
  const listener = await call('event.listen', {event: 'drag-drop'});
  (async () => {
    for (;;) {
      const events = await call('event.listen', {event: 'drag-drop', listener});
      if (!Array.isArray(events)) return;
      window.__drops.push(...events);
    }
  })();
  return {clip, width: innerWidth, height: innerHeight};
)JS";

constexpr const char* kSnapshot = R"JS(
  const snapshot = await window.__call('library_snapshot');
  return {paths: snapshot.jobs.flatMap((job) => job.artifacts.map((artifact) => artifact.path)),
          modified: Object.keys(snapshot.modified)};
)JS";

bool listed(const Json& list, const std::string& item) {
  return std::find(list.begin(), list.end(), Json(item)) != list.end();
}

class RealDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.finish_desktop_setup();
    fs::create_directories(out_);
    media_fixture::make_media(source_, 3.0);
  }

  test_support::TempDir dir_;
  Home home_{dir_.path(), free_port()};
  const fs::path out_ = home_.root() / "home" / "My Clips";
  const fs::path source_ = home_.root() / "home" / "source.mp4";
};

TEST_F(RealDrag, ClipsGoOutAsCopiesAndLibraryClipsDroppedOnFoldersMove) {
  const fs::path inbox = home_.root() / "page-inbox";
  const fs::path result_file = home_.root() / "page-result.json";
  const std::string set_up =
      std::string(kPageHelpers) + kPageCall +
      filled(filled(std::string("const OUT = @OUT@, SOURCE = @SOURCE@;\n") + kSetUp, "@OUT@",
                    Json(out_.string()).dump()),
             "@SOURCE@", Json(source_.string()).dump());
  AppProcess app(home_, {{"MIVRA_TEST_PAGE_SCRIPT", set_up},
                         {"MIVRA_TEST_PAGE_RESULT", result_file.string()},
                         {"MIVRA_TEST_PAGE_INBOX", inbox.string()}});
  const Json ready = page_json(result_file, 150s);
  ASSERT_FALSE(ready.is_null()) << "the page never answered";
  ASSERT_FALSE(ready.contains("error")) << ready.dump();
  const fs::path clip = ready["clip"].get<std::string>();
  Page page(inbox);
  auto window = window_of(app.pid());
  ASSERT_TRUE(window) << "no window";
  auto origin = page.origin(window->centre());
  ASSERT_TRUE(origin) << "the page saw no pointer over the window";

  // The window moves by its top strip (GTK moves it itself: no window
  // manager); the presses after it still reach the page.
  {
    const Point strip = *origin + Point{ready["width"].get<int>() / 2, 10};
    const Point shift{60, 40};
    move_to(strip);
    Press press;
    glide(strip, strip + shift);
    press.release();
    auto moved = page.origin(window->centre() + shift);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved - *origin, shift) << "the window did not move";
    origin = moved;
    window = window_of(app.pid());
    ASSERT_TRUE(window);
  }

  // The other application's windows stand beside the window, on the screen.
  const int right = window->at.x + window->size.x + 40;
  int screen_width = 0;
  std::istringstream(run_xdotool({"getdisplaygeometry"}).value_or("0")) >> screen_width;
  ASSERT_LE(right + 240, screen_width) << "the screen is too narrow for a second window";
  const fs::path received = home_.root() / "received.jsonl";
  AppProcess target(home_, {},
                    {std::to_string(right), "80", "240", "240", "accept", received.string()},
                    MIVRA_DROP_TARGET);
  ASSERT_TRUE(wait_until([&] { return window_of(target.pid()).has_value(); }, 10s));
  const Point target_centre = window_of(target.pid())->centre();

  // The page heard a file-drop event of `type` since its list was emptied.
  auto page_heard = [&](const char* type) {
    return page.run(filled("return window.__drops.some((event) => event.type === 'TYPE');", "TYPE",
                           type)) == Json(true);
  };
  // The clip is at `path` on disk and, after the next scan, in the snapshot.
  Json snapshot;
  auto clip_at = [&](const fs::path& path) {
    return wait_until(
        [&] {
          snapshot = page.run(kSnapshot);
          return snapshot["paths"] == Json::array({path.string()}) &&
                 listed(snapshot["modified"], path.string()) && fs::exists(path);
        },
        15s);
  };

  // Holds the clip tile until the page asks for the drag (350 ms and its
  // preparation), carries it to `to` and lets go there once `arrived` holds.
  // Answers what went wrong, or nothing.
  auto drag_out = [&](const fs::path& from, Point to,
                      const std::function<bool()>& arrived) -> std::string {
    auto tile = page.entry_centre("artifact:" + from.string());
    if (!tile) return "no clip tile";
    const Json asked_before = page.run("return window.__drags.length;");
    const Point held = *origin + *tile;
    move_to(held);
    Press press;
    const bool asked =
        wait_until([&] { return page.run("return window.__drags.length;") != asked_before; }, 20s);
    if (!asked) return "the held tile started no drag";
    glide(held, to);
    const bool over = hover_until(to, arrived);
    press.release();
    if (!over) return "the drag never arrived";
    const bool answered = wait_until(
        [&] { return page.run("return window.__drags.at(-1).result;") == Json("\"Dropped\""); },
        10s);
    if (!answered)
      return "the drag did not end as dropped: " + page.run("return window.__drags;").dump();
    return {};
  };

  // Held and dragged out, twice: each time the other application gets the
  // clip's address, offered and taken as a copy, and the clip stays.
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("drag out " + std::to_string(round));
    const std::string failure = drag_out(clip, target_centre, [&] {
      return matching(helper_log(received), "event", "enter").size() >= round;
    });
    ASSERT_EQ(failure, "");
    Json drops;
    ASSERT_TRUE(wait_until(
        [&] {
          drops = matching(helper_log(received), "event", "drop");
          return drops.size() >= round;
        },
        10s));
    EXPECT_EQ(drops.size(), round);
    EXPECT_EQ(drops.back()["uris"], Json::array({file_uri(fs::canonical(clip))}));
    EXPECT_EQ(drops.back()["action"], Json::array({"copy"}));
    EXPECT_EQ(drops.back()["offered"], Json::array({"copy"}));
  }
  EXPECT_TRUE(clip_at(clip)) << snapshot.dump();

  // Files dragged in from the other application onto a folder tile: the page
  // hears enter, over and drop with their paths.
  auto drag_in = [&](const std::vector<fs::path>& files, const std::string& folder) -> Json {
    const fs::path log = home_.root() / "offered.jsonl";
    fs::remove(log);
    std::vector<std::string> args = {std::to_string(right), "360", "240", "240", "offer",
                                     log.string()};
    for (const auto& file : files) args.push_back(file.string());
    AppProcess source(home_, {}, args, MIVRA_DROP_TARGET);
    if (!wait_until([&] { return window_of(source.pid()).has_value(); }, 10s)) return "no source";
    auto tile = page.entry_centre("folder:" + folder);
    if (!tile) return "no folder tile";
    const Point start = window_of(source.pid())->centre();
    const Point drop = *origin + *tile;
    page.run("window.__drops = []; return true;");
    move_to(start);
    Press press;
    glide(start, start + Point{-30, 0}, 6);
    if (!hover_until(start + Point{-30, 0},
                     [&] { return !matching(helper_log(log), "event", "begin").empty(); })) {
      return "the other application started no drag";
    }
    glide(start + Point{-30, 0}, drop);
    const bool over = hover_until(drop, [&] { return page_heard("over"); });
    press.release();
    if (!over) return "the drag never reached the folder tile";
    wait_until([&] { return page_heard("drop"); }, 10s);
    return page.run("return window.__drops;");
  };

  {
    SCOPED_TRACE("files that are not library clips");
    const fs::path note = home_.root() / "home" / "note.txt";
    const fs::path folder = home_.root() / "home" / "Holiday";
    test_support::write_file(note, "not a clip");
    fs::create_directories(folder);
    const Json events = drag_in({note, folder}, "Trips");
    const Json dropped = matching(events, "type", "drop");
    ASSERT_EQ(dropped.size(), 1u) << events.dump();
    EXPECT_EQ(dropped[0]["paths"], Json::array({note.string(), folder.string()}));
    // The page answers a drop at once; two more round trips leave it time to
    // have moved something if it were going to.
    page.run(kSnapshot);
    EXPECT_TRUE(clip_at(clip)) << snapshot.dump();
    EXPECT_TRUE(fs::exists(note));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(out_ / "Trips"));
  }

  {
    SCOPED_TRACE("dragged out and back onto a folder of the library");
    auto tile = page.entry_centre("folder:Other");
    ASSERT_TRUE(tile);
    page.run("window.__drops = []; return true;");
    ASSERT_EQ(drag_out(clip, *origin + *tile, [&] { return page_heard("over"); }), "");
    EXPECT_TRUE(clip_at(out_ / "Other" / clip.filename())) << snapshot.dump();
  }

  {
    SCOPED_TRACE("a library clip from the other application");
    const fs::path from = out_ / "Other" / clip.filename();
    const Json events = drag_in({from}, "Trips");
    const Json entered = matching(events, "type", "enter");
    ASSERT_FALSE(entered.empty()) << events.dump();
    EXPECT_EQ(entered[0]["paths"], Json::array({from.string()}));
    EXPECT_FALSE(matching(events, "type", "over").empty()) << events.dump();
    const Json dropped = matching(events, "type", "drop");
    ASSERT_EQ(dropped.size(), 1u) << events.dump();
    EXPECT_EQ(dropped[0]["paths"], Json::array({from.string()}));
    EXPECT_TRUE(clip_at(out_ / "Trips" / clip.filename())) << snapshot.dump();
    EXPECT_FALSE(fs::exists(from));
  }

  {
    SCOPED_TRACE("a drag asked for once the button is up");
    // A click on the library's background leaves a press behind, already
    // released; a drag begun from it would stick to the pointer.
    move_to(*origin + Point{ready["width"].get<int>() - 12, ready["height"].get<int>() - 12});
    Press click;
    click.release();
    const Json answer =
        page.run(filled(R"JS(
      const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4' +
                  '2mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const drag = window.__call('drag.start_drag', {item: [CLIP], image: png, options: {mode: 'copy'}});
      return await Promise.race([drag, new Promise((resolve) => setTimeout(() => resolve('still dragging'), 5000))]);
    )JS",
                        "CLIP", Json((out_ / "Trips" / clip.filename()).string()).dump()));
    if (answer == "still dragging") xdotool({"key", "Escape"});
    EXPECT_EQ(answer, Json("Cancelled"));
  }

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
