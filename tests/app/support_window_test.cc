// The support view in the real window: WebKitGTK renders the conversation the
// back end fetched from a loopback product API, sends from the composer, and
// falls back to Ravo's own picture when the thread's one does not load; its
// mail link goes to the desktop's mail handler while the page stays.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "tests/support/api_server.h"
#include "tests/support/app_process.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kToken = "window-token";
constexpr const char* kMessagesPath = "/api/support/v1/messages/";

// Clicks through to Support, follows the greeting's mail link, sends one
// message the way a user types it, and reports what the view showed.
constexpr const char* kScript = R"JS(
  const nav = await until(() => document.querySelector('nav[aria-label="Desktop navigation"]'));
  const support = nav && [...nav.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Support');
  if (!support) return { error: 'no Support item' };
  support.click();
  const mail = await until(() => document.querySelector('a[href^="mailto:"]'));
  if (!mail) return { error: 'no greeting' };
  const picture = await until(() => {
    const img = document.querySelector('img[alt="Ravo"]');
    return img && img.complete && img.naturalWidth > 0 && img.getAttribute('src') === '/ravo-support.png'
      ? img : null;
  });
  const before = location.href;
  mail.click();
  await new Promise((resolve) => setTimeout(resolve, 500));
  const pageStayed = location.href === before && Boolean(document.getElementById('support-message'));

  const box = document.getElementById('support-message');
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  setValue.call(box, 'Sent from the window');
  box.dispatchEvent(new Event('input', { bubbles: true }));
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  const bubbles = () => [...document.querySelectorAll('[role="log"] li')];
  await until(() => bubbles().length === 1);
  return {
    bubbles: bubbles().map((li) => li.querySelector('p').textContent),
    times: bubbles().map((li) => li.querySelector('time').getAttribute('datetime')),
    boxAfterSend: box.value,
    fallbackPicture: Boolean(picture),
    pageStayed,
  };
)JS";

TEST(SupportWindow, GreetingMailLinkSendAndFallbackPicture) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  test_support::ApiServer api;
  std::mutex mutex;
  Json messages = Json::array();
  api.http().Post("/api/cuts/v1/install/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(Json{{"token", kToken}}.dump(), "application/json");
  });
  api.http().Get(kMessagesPath, [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // The window does not trust the test's certificate authority, so this
    // picture fails to load there.
    res.set_content(Json{{"avatar_url", api.base() + "/ravo.png"}, {"messages", messages}}.dump(),
                    "application/json");
  });
  api.http().Post(kMessagesPath, [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json stored = {{"id", "u" + std::to_string(messages.size())},
                   {"sender", "user"},
                   {"text", req.get_file_value("text").content},
                   {"createdAt", "2025-03-22T10:00:00Z"}};
    messages.push_back(stored);
    res.status = 201;
    res.set_content(stored.dump(), "application/json");
  });

  // The desktop's default mail handler: a script that writes down what it got.
  const auto mail_log = home.root() / "mailto.log";
  const auto handler = home.root() / "mail-probe.sh";
  test_support::write_file(handler,
                           "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + mail_log.string() + "'\n");
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  test_support::write_file(
      home.root() / "data" / "applications" / "mail-probe.desktop",
      "[Desktop Entry]\nType=Application\nName=Mail probe\nExec=" + handler.string() +
          " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
  test_support::write_file(home.root() / "config" / "mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/mailto=mail-probe.desktop\n");

  const auto result_file = home.root() / "page-result.json";
  AppProcess app(home, {{"MIVRA_API_BASE", api.base()},
                        {"MIVRA_TEST_CA", api.ca().string()},
                        {"MIVRA_TEST_PAGE_SCRIPT", std::string(kPageHelpers) + kScript},
                        {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  const Json result = page_json(result_file, 90s);
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["bubbles"], Json::array({"Sent from the window"}));
  EXPECT_EQ(result["times"], Json::array({"2025-03-22T10:00:00Z"}));
  EXPECT_EQ(result["boxAfterSend"], "");
  EXPECT_EQ(result["fallbackPicture"], true);
  EXPECT_EQ(result["pageStayed"], true);

  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(mail_log); }, 10s));
  EXPECT_EQ(read_text(mail_log), "mailto:support@mivra.app\n");

  const auto sent = api.requests_to(kMessagesPath);
  ASSERT_FALSE(sent.empty());
  const auto& post = sent.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("X-Mivra-Installation"), kToken);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
