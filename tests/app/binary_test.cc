// The application binary, started as a user would, seen from outside.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// The exact body the bridge must send: keys in sorted order and no spaces. A change in key order
// or spacing makes every wait on healthy() fail.
constexpr const char* kHealth = R"({"data":{"product":"Mivra"},"ok":true})";

bool healthy(std::uint16_t port) {
  auto answer = http(port, "GET", "/health");
  // A missing answer or any body that differs in even one byte counts as not healthy, and the test
  // does not fail here.
  return answer && answer->status == 200 && answer->body == kHealth;
}

// Waits until the bridge answers; fails at once when the application ended.
::testing::AssertionResult comes_up(AppProcess& app, std::uint16_t port) {
  // Polls for up to 60 seconds and stops early once the bridge answers or the process has ended,
  // so a crash at start does not cost the full wait.
  bool answered = wait_until([&] { return healthy(port) || app.wait(0ms).has_value(); }, 60s);
  // Checked before the answered flag, so a process that has ended is reported with its status even
  // when the bridge had answered first.
  if (auto status = app.wait(0ms)) {
    return ::testing::AssertionFailure() << "the application ended with status " << *status;
  }
  if (!answered) return ::testing::AssertionFailure() << "the bridge never answered";
  return ::testing::AssertionSuccess();
}

std::vector<nlohmann::json> dialogs(const Home& home) {
  std::vector<nlohmann::json> shown;
  std::istringstream lines(read_text(home.dialog_log()));
  for (std::string line; std::getline(lines, line);) {
    // The dialog log holds one JSON object per line. Blank lines are skipped, and a line that is
    // not JSON makes parse throw, which fails the test.
    if (!line.empty()) shown.push_back(nlohmann::json::parse(line));
  }
  return shown;
}

// Distinct colours in a PNG; a blank window has one.
std::size_t colours(const std::filesystem::path& png) {
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  // An image that is missing or cannot be read gives 0 colours, which also fails the check in
  // expect_painted_then_quits.
  if (!picture) return 0;
  std::set<std::uint32_t> seen;
  const int channels = gdk_pixbuf_get_n_channels(picture);
  // Rows can be padded past width times channels, so each row starts at y times the rowstride.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // Red, green and blue form a 24-bit key. An alpha channel is not used, so pixels that differ
      // only in transparency count as one colour.
      seen.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(picture);
  return seen.size();
}

// Rows of the job table: status per request id.
std::map<std::string, std::string> job_statuses(const std::filesystem::path& db) {
  std::map<std::string, std::string> rows;
  sqlite3* handle = nullptr;
  // Opened read-only so the test never writes to the database while the application uses it. If
  // the open fails the map stays empty, and a lookup gives the empty text.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT request_id, status FROM jobs", -1, &statement,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // If two rows share a request_id, the status of the one returned last is kept.
        rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      }
    }
    // sqlite3_finalize and sqlite3_close both accept null, so they run even when prepare or open
    // failed.
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return rows;
}

class AppBinary : public ::testing::Test {
 protected:
  // Declared before home so the directory exists when home is built from its path, because members
  // are set up in the order they are declared.
  test_support::TempDir dir;
  // These tests take a port from free_port() rather than the fixed bridge port that the
  // AppBinaryFixedPort test pins.
  Home home{dir.path(), free_port()};
  bool healthy() const { return app_test::healthy(home.port()); }

  // Where MIVRA_TEST_PAGE_SCRIPT's answer lands.
  std::filesystem::path page_result() const { return home.root() / "page-result.json"; }
  // The page script's answer, or null when the page never answered.
  nlohmann::json page_answer() const { return page_json(page_result(), 60s); }
  // Runs `script` in the page, its answer to page_result() and a picture of the
  // window to `snapshot`.
  std::map<std::string, std::string> page_run(const std::string& script,
                                              const std::filesystem::path& snapshot) const {
    // Returned as extra environment entries for AppProcess. The result path is the same one
    // page_answer() reads, so the two always agree.
    return {{"MIVRA_TEST_PAGE_SCRIPT", script},
            {"MIVRA_TEST_PAGE_RESULT", page_result().string()},
            {"MIVRA_TEST_SNAPSHOT", snapshot.string()}};
  }
};

// The window's picture shows more than a blank page, and SIGTERM ends the app cleanly.
void expect_painted_then_quits(AppProcess& app, const std::filesystem::path& snapshot) {
  // The wait ends only once the picture has bytes, for up to 30 seconds; a file that exists but is
  // still empty does not count.
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::exists(snapshot) && std::filesystem::file_size(snapshot) > 0; },
      30s));
  // A blank page has a single colour, so more than 8 asks for real content and not just a few
  // stray border pixels.
  EXPECT_GT(colours(snapshot), 8u) << "the window looks blank";
  app.signal(SIGTERM);
  // Exiting with status 0 within 20 seconds is what counts as a clean quit.
  EXPECT_EQ(app.wait(20s), 0);
}

// On the bridge's own fixed port, as the extension finds it.
TEST(AppBinaryFixedPort, StartsAnswersHealthAndQuitsOnSigterm) {
  test_support::TempDir dir;
  // Port 0 makes Home take the fixed bridge port instead of a free one, and the next line pins
  // that value.
  Home home(dir.path(), 0);
  ASSERT_EQ(home.port(), 43121);
  AppProcess app(home);
  ASSERT_TRUE(comes_up(app, home.port()));
  EXPECT_FALSE(app.wait(0ms).has_value());
  // Once the bridge answers, the job database already exists.
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "mivra.db"));
  // The extension brings the window forward from the bridge's thread.
  auto shown = http(home.port(), "POST", "/show", "", {"Origin: chrome-extension://abc"});
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, R"({"data":{"shown":true},"ok":true})");
  // The bridge still answers after /show, so raising the window did not block it.
  EXPECT_TRUE(healthy(home.port()));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  // A normal start and quit shows no dialog at all.
  EXPECT_TRUE(dialogs(home).empty());
}

TEST_F(AppBinary, SigintQuitsTheSameWay) {
  AppProcess app(home);
  ASSERT_TRUE(comes_up(app, home.port()));
  // SIGINT has to end the application with status 0, just as SIGTERM does.
  app.signal(SIGINT);
  EXPECT_EQ(app.wait(20s), 0);
}

TEST_F(AppBinary, SecondCopyIsRefusedAndTheFirstKeepsRunning) {
  AppProcess first(home);
  ASSERT_TRUE(comes_up(first, home.port()));

  test_support::TempDir other_dir;
  // The second home uses the first copy's port, which is what makes the second copy find one
  // already open.
  Home other(other_dir.path(), home.port());
  // The page would answer this script once it loaded.
  const auto page_answer = other.root() / "page.json";
  // Had the page loaded, its script would have written page.json, so the file's absence below
  // shows the page never ran.
  AppProcess second(other, {{"MIVRA_TEST_PAGE_SCRIPT", "return 1;"},
                            {"MIVRA_TEST_PAGE_RESULT", page_answer.string()}});
  // The refused copy exits with status 0, unlike a start that fails.
  EXPECT_EQ(second.wait(60s), 0);
  const std::string text = "Mivra is already open. Close the other copy and try again.";
  auto shown = dialogs(other);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Mivra could not open");
  EXPECT_EQ(shown[0]["message"], text);
  // The message follows a closing bracket and ends its log line.
  EXPECT_NE(read_text(other.log_file()).find("] " + text + "\n"), std::string::npos);
  // Nothing else started in the refused copy, its page neither.
  EXPECT_FALSE(std::filesystem::exists(other.data_dir() / "mivra.db"));
  EXPECT_FALSE(std::filesystem::exists(page_answer));

  // The first copy must still be running and answering after the refusal.
  EXPECT_FALSE(first.wait(0ms).has_value());
  EXPECT_TRUE(healthy());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20s), 0);
}

TEST_F(AppBinary, PortHeldByAnotherProgram) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(home.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 4), 0);  // accepts connections, never answers

  AppProcess app(home);
  // The application gives up and exits with 0 while the holder is still listening; the holder
  // closes only after that.
  EXPECT_EQ(app.wait(60s), 0);
  ::close(holder);
  const std::string text =
      "Mivra's connection port is already in use. Close the app using it and try again.";
  auto shown = dialogs(home);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Mivra could not open");
  EXPECT_EQ(shown[0]["message"], text);
  // Here the message may appear anywhere in the log; it is not tied to a line's end as in the
  // second-copy test.
  EXPECT_NE(read_text(home.log_file()).find(text), std::string::npos);
}

TEST_F(AppBinary, FailedStartIsLoggedAndShown) {
  // A cookie browser the queue does not know stops the start.
  test_support::write_file(home.settings_file(), R"({"cookieBrowser":"netscape"})");
  AppProcess app(home);
  auto status = app.wait(60s);
  ASSERT_TRUE(status.has_value());
  // A failed start exits with a non-zero status, unlike the two refusals above.
  EXPECT_NE(*status, 0);
  auto shown = dialogs(home);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Mivra could not open");
  EXPECT_EQ(shown[0]["message"], "Unsupported browser session");
  EXPECT_NE(read_text(home.log_file()).find("Unsupported browser session"), std::string::npos);
}

// The page's own command path, driven from inside the page.
TEST_F(AppBinary, PageCommandsAndRefusals) {
  const char* script = R"JS(
    const call = async (name, init) => {
      const response = await fetch('/__ipc/' + name, init);
      return [response.status, await response.text()];
    };
    const post = (body) => ({method: 'POST', body});
    // The content policy arrives with the page: inline scripts do not run.
    let violations = 0;
    document.addEventListener('securitypolicyviolation', () => violations++);
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true';
    document.head.appendChild(inline);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {
      size: [innerWidth, innerHeight],
      inlineRan: window.inlineRan === true,
      violations,
      list: await call('list_jobs', post('{}')),
      missing: await call('LIST_JOBS', post('{}')),
      frame: await call('remove_job', post('{}')),
      diagnostics: await call('read_logs', post('')),
      get: await call('list_jobs', {method: 'GET'}),
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID(),
    };
  )JS";
  const auto snapshot = home.root() / "window.png";
  AppProcess app(home, page_run(script, snapshot));
  auto result = page_answer();
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // An empty job list comes back as the text [].
  EXPECT_EQ(result["list"], nlohmann::json::array({200, "[]"}));
  // Command names must match exactly, so the upper-case name is not found.
  EXPECT_EQ(result["missing"], nlohmann::json::array({400, "Command LIST_JOBS not found"}));
  // An empty argument object for remove_job is refused, and the missing key is named.
  EXPECT_EQ(result["frame"],
            nlohmann::json::array({400,
                                   "invalid args `id` for command `remove_job`: command "
                                   "remove_job missing required key id"}));
  // read_logs is refused in this build, even with an empty body.
  EXPECT_EQ(result["diagnostics"],
            nlohmann::json::array({400, "Diagnostics are available only in local builds"}));
  // Commands must be sent with POST. A GET gets 403, and only its status is checked.
  EXPECT_EQ(result["get"][0], 403);
  EXPECT_EQ(result["secure"], true);
  // The window's inner size at start is 1140 by 780.
  EXPECT_EQ(result["size"], nlohmann::json::array({1140, 780}));
  EXPECT_EQ(result["inlineRan"], false);
  // The inline script was blocked, and the block was reported once through
  // securitypolicyviolation.
  EXPECT_EQ(result["violations"], 1);
  // crypto.randomUUID exists only in secure contexts, so getting a string back confirms the same
  // thing as isSecureContext.
  EXPECT_EQ(result["uuid"], "string");

  expect_painted_then_quits(app, snapshot);
}

// Serves one page to any GET on a loopback port of its own.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    // The zeroed address gives port 0, so the kernel picks a free loopback port, and getsockname
    // then reads which one it chose.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
    // Every connection gets the same page whatever its path or method, and is then closed. A
    // single recv takes in the request, and its content is never looked at.
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, and that is how the thread ends.
        if (client < 0) return;
        // Counted as soon as a connection is accepted, before anything is read, so any connection
        // at all shows in requests().
        ++requests_;
        char buffer[4096];
        (void)::recv(client, buffer, sizeof buffer, 0);
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // shutdown wakes the thread blocked in accept and join waits for it to end, so page_ and fd_
  // outlive the thread.
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  std::string page_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_ = 0;
  std::thread thread_;
};

// A local-file batch with one cut from 500 to 1500 ms. It sets no captureOrigin, so the receiver
// chooses one. An ordered_json keeps these keys in this order when dumped.
nlohmann::ordered_json local_batch(const std::string& request_id,
                                   const std::filesystem::path& file) {
  return {
      {"requestId", request_id},
      {"source", {{"kind", "local"}, {"path", file.string()}, {"title", "Test source"}}},
      {"outputMode", "separate"},
      {"preset", {{"qualityHeight", nullptr}}},
      {"ranges", {{{"id", "r1"}, {"startMs", 500}, {"endMs", 1500}, {"mediaKind", "video"}}}},
  };
}

// A frame of another origin (here the one the policy lets in) cannot run commands.
TEST_F(AppBinary, CommandsFromAnotherFramesOriginAreRefused) {
  const auto source = home.root() / "source.mp4";
  test_support::write_file(source, "any bytes: the job only has to be admitted");
  // create_job takes the batch under the key request, and the whole thing is sent as text.
  const std::string request = nlohmann::json{{"request", local_batch("from-frame", source)}}.dump();
  // The request is put into the frame's script as a JSON string literal, so the posted body is the
  // request text itself. A rejected fetch tells the parent 'refused'.
  PageServer frame(
      "<!doctype html><script>fetch('mivra://localhost/__ipc/create_job', "
      "{method: 'POST', body: " +
      nlohmann::json(request).dump() +
      "})"
      ".then(r => parent.postMessage('answered ' + r.status, '*'),"
      " e => parent.postMessage('refused', '*'));</script>");
  // After 15 seconds the promise resolves with other text, so a silent frame makes the test fail
  // instead of hang.
  const std::string script = R"JS(
    const frameSaid = new Promise((resolve) => {
      addEventListener('message', (event) => resolve(event.data));
      setTimeout(() => resolve('no word from the frame'), 15000);
    });
    const frame = document.createElement('iframe');
    frame.src = FRAME + '/frame.html';
    document.body.appendChild(frame);
    const said = await frameSaid;
    const after = await (await fetch('/__ipc/list_jobs', {method: 'POST', body: '{}'})).text();
    const own = await fetch('/__ipc/create_job', {method: 'POST', body: REQUEST});
    return {said, after, own: own.status};
  )JS";
  std::string filled = script;
  // FRAME and REQUEST each appear once. They are replaced with JSON string literals, which are
  // also valid JavaScript strings.
  filled.replace(filled.find("FRAME"), 5, nlohmann::json(frame.origin()).dump());
  filled.replace(filled.find("REQUEST"), 7, nlohmann::json(request).dump());
  // The website origin is set to the frame server's, so the content policy lets the frame load;
  // any refusal then comes from the command path.
  AppProcess app(home, {{"MIVRA_WEBSITE_ORIGIN", frame.origin()},
                        {"MIVRA_TEST_PAGE_SCRIPT", filled},
                        {"MIVRA_TEST_PAGE_RESULT", page_result().string()}});
  auto result = page_answer();
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["said"], "refused") << result.dump();  // the answer never reaches the frame
  EXPECT_EQ(result["after"], "[]");                       // and nothing was admitted
  EXPECT_EQ(result["own"], 200);                          // the same request from the app's page is
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// The page cannot be navigated away from the app, nor open windows.
TEST_F(AppBinary, MainFrameStaysOnTheApp) {
  // stranger is an origin the application never allows; website is the one set as
  // MIVRA_WEBSITE_ORIGIN below.
  PageServer stranger("<!doctype html><p>elsewhere</p>");
  PageServer website("<!doctype html><p>player</p>");
  std::string script = R"JS(
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    location.assign(STRANGER + '/away');
    await pause(1500);
    const popup = window.open(STRANGER + '/popup');
    await pause(1000);
    location.assign(WEBSITE + '/player');
    await pause(2000);
    return {href: location.href, popup: popup === null};
  )JS";
  // Each replace takes the first placeholder still left, so two identical calls fill both STRANGER
  // places in turn.
  script.replace(script.find("STRANGER"), 8, nlohmann::json(stranger.origin()).dump());
  script.replace(script.find("STRANGER"), 8, nlohmann::json(stranger.origin()).dump());
  script.replace(script.find("WEBSITE"), 7, nlohmann::json(website.origin()).dump());
  AppProcess app(home, {{"MIVRA_WEBSITE_ORIGIN", website.origin()},
                        {"MIVRA_TEST_PAGE_SCRIPT", script},
                        {"MIVRA_TEST_PAGE_RESULT", page_result().string()}});
  // Had the page left, the script would never have answered.
  auto result = page_answer();
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // Even a navigation to the allowed website origin leaves the main frame on the application's own
  // page.
  EXPECT_TRUE(result["href"].get<std::string>().starts_with("mivra://localhost/")) << result;
  // window.open gives null when no window was opened.
  EXPECT_EQ(result["popup"], true);
  EXPECT_EQ(stranger.requests(), 0);  // refused before any request left
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// The window hears of the extension through the bridge that answered it.
TEST_F(AppBinary, WindowSeesTheExtensionTheBridgeHeard) {
  // The page asks up to 300 times, 100 ms apart (about 30 seconds), which fits inside the test's
  // 60-second wait.
  const std::string script = R"JS(
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const connected = async () =>
      (await (await fetch('/__ipc/extension_connected', {method: 'POST', body: '{}'})).text());
    const before = await connected();
    for (let i = 0; i < 300; ++i) {
      if ((await connected()) === 'true') return {before, heard: true};
      await pause(100);
    }
    return {before, heard: false};
  )JS";
  // page_run needs a snapshot path, but this test never looks at the picture.
  AppProcess app(home, page_run(script, home.root() / "unused.png"));
  // Keeps showing signs of life, as the extension does, until the page answered.
  ASSERT_TRUE(wait_until(
      [&] {
        (void)healthy();
        return std::filesystem::exists(page_result()) &&
               std::filesystem::file_size(page_result()) > 0;
      },
      60s));
  auto result = page_answer();
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["heard"], true) << result.dump();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

TEST_F(AppBinary, LocalCaptureFromTheExtensionBecomesACompletedClip) {
  const auto source = home.root() / "source.mp4";
  // Makes a 3-second, 320 by 240 test picture at 25 frames a second with a sine tone, so the 500
  // to 1500 ms cut lies inside it.
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=duration=3:size=320x240:rate=25 "
      "-f lavfi -i sine=duration=3 -c:v libx264 -c:a aac -shortest '" +
      source.string() + "' </dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);

  AppProcess app(home);
  ASSERT_TRUE(comes_up(app, home.port()));
  nlohmann::ordered_json batch = local_batch("local-1", source);
  // Posted with an extension origin, as the extension would send it.
  auto posted =
      http(home.port(), "POST", "/jobs", batch.dump(),
           {"Origin: chrome-extension://abcdefghijklmnop", "Content-Type: application/json"});
  ASSERT_TRUE(posted.has_value());
  // 202 means the job was admitted and will run later; the body holds the new record.
  ASSERT_EQ(posted->status, 202) << posted->body;
  auto record = nlohmann::json::parse(posted->body);
  EXPECT_EQ(record["ok"], true);
  // The batch named no origin, so the bridge stamps it as coming from the extension.
  EXPECT_EQ(record["data"]["captureOrigin"], "extension");

  const auto db = home.data_dir() / "mivra.db";
  // Polls the database directly for up to 120 seconds, because the bridge's job list leaves out
  // finished jobs.
  ASSERT_TRUE(wait_until([&] { return job_statuses(db)["local-1"] == "completed"; }, 120s))
      << "status: " << job_statuses(db)["local-1"];
  auto active = http(home.port(), "GET", "/jobs");
  ASSERT_TRUE(active.has_value());
  // GET /jobs lists only active jobs, so a completed job leaves the list empty.
  EXPECT_EQ(active->body, R"({"data":[],"ok":true})");
  std::size_t clips = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home.data_dir() / "Clips")) {
    // Hidden files whose names start with a dot are left out, so one cut in separate mode gives a
    // count of one.
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') ++clips;
  }
  EXPECT_EQ(clips, 1u);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// Quitting while a job runs stops its tool; the next start runs the job again.
TEST_F(AppBinary, SigtermLeavesTheRunningJobForTheNextStart) {
  const auto tools = home.root() / "tools";
  const auto runs = home.root() / "yt-dlp-runs";
  std::filesystem::create_directories(tools);
  // A resolver that never finishes: the job stays busy until the application quits.
  test_support::write_file(tools / "yt-dlp",
                           "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec sleep 600\n");
  // owner_all makes the stub executable.
  std::filesystem::permissions(tools / "yt-dlp", std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> env = {
      {"PATH", tools.string() + ":" + std::getenv("PATH")}};
  // One line per run, so counting newlines gives the number of times the stub was started.
  auto count_runs = [&] {
    std::string text = read_text(runs);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // The source is replaced just below; only the other fields of the local batch are kept.
  nlohmann::ordered_json batch = local_batch("youtube-1", home.root());
  batch["source"] = {{"kind", "youtube"},
                     {"url", "https://www.youtube.com/watch?v=aqz-KE-bpKQ"},
                     {"title", nullptr}};
  const auto db = home.data_dir() / "mivra.db";
  {
    AppProcess app(home, env);
    ASSERT_TRUE(comes_up(app, home.port()));
    auto posted = http(home.port(), "POST", "/jobs", batch.dump(),
                       {"Origin: chrome-extension://abcdefghijklmnop"});
    ASSERT_TRUE(posted.has_value());
    ASSERT_EQ(posted->status, 202) << posted->body;
    // The job reached the resolver before the quit.
    ASSERT_TRUE(wait_until([&] { return count_runs() == 1; }, 30s));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0);
  }
  EXPECT_EQ(job_statuses(db)["youtube-1"], "processing");  // not cancelled, not failed
  {
    // No new request is sent: the second start takes up the stored job by itself, and the stub
    // runs a second time.
    AppProcess app(home, env);
    ASSERT_TRUE(wait_until([&] { return count_runs() == 2; }, 60s)) << "the job did not run again";
    // The job stays processing while the stub sleeps.
    EXPECT_EQ(job_statuses(db)["youtube-1"], "processing");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0);
  }
}

// The real window shows the interface: its main frame, and in Settings the
// output folder that the back end's own library snapshot names.
TEST_F(AppBinary, WindowShowsTheMainFrameAndTheSnapshotFolderInSettings) {
  // kPageHelpers comes before the script so that until is defined for it.
  const std::string script = std::string(kPageHelpers) + R"JS(
    const nav = await until(() => document.querySelector('nav[aria-label="Desktop navigation"]'));
    const button = nav && [...nav.querySelectorAll('button')].find((candidate) =>
      candidate.textContent.trim() === 'Settings' ||
      candidate.getAttribute('aria-label') === 'Settings');
    if (button) button.click();
    const answer = await fetch('/__ipc/library_snapshot', {method: 'POST', body: '{}'});
    const snapshot = await answer.json();
    const view = await until(() => {
      const settings = document.querySelector('[data-view="settings"]');
      return settings && settings.textContent.includes(snapshot.outputFolder) ? settings : null;
    });
    return {
      navigation: Boolean(nav),
      settingsButton: Boolean(button),
      folder: snapshot.outputFolder,
      folderInSettings: Boolean(view),
    };
  )JS";
  const auto snapshot = home.root() / "window.png";
  AppProcess app(home, page_run(script, snapshot));
  auto result = page_answer();
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["navigation"], true) << "no main frame";
  EXPECT_EQ(result["settingsButton"], true);
  // With no settings file, the folder is Clips under the data directory, which is what
  // default_output_folder gives.
  EXPECT_EQ(result["folder"], (home.data_dir() / "Clips").string());
  EXPECT_EQ(result["folderInSettings"], true) << result.dump();

  expect_painted_then_quits(app, snapshot);
}

}  // namespace
}  // namespace app_test
