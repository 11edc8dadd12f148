// The update prompt in the real window: the real self-updater reads a
// loopback manifest signed with minisign, the prompt offers the version, and a
// package whose bytes do not match the signature is refused in the dialog.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/api_server.h"
#include "tests/support/app_process.h"
#include "tests/support/minisign_key.h"
#include "tests/support/temp_dir.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Finds the dialog that mentions "is available", notes its heading and whether a sidebar button
// offers v9.9.9, then clicks "Update and restart". It waits for an alert inside that dialog and
// reports whether a retry button appeared. Each missing piece returns an error object, which the
// test prints whole.
constexpr const char* kScript = R"JS(
  const dialog = await until(() => [...document.querySelectorAll('[role="dialog"]')]
      .find((candidate) => candidate.textContent.includes('is available')));
  if (!dialog) return { error: 'no update prompt' };
  const title = dialog.querySelector('h2').textContent;
  const sidebar = [...document.querySelectorAll('button')]
      .some((button) => button.getAttribute('aria-label') === 'Update to v9.9.9');
  const primary = [...dialog.querySelectorAll('button')]
      .find((button) => button.textContent === 'Update and restart');
  if (!primary) return { error: 'no install button', title };
  primary.click();
  const alert = await until(() => dialog.querySelector('[role="alert"]'));
  const retry = [...dialog.querySelectorAll('button')].some((b) => b.textContent === 'Retry update');
  return { title, sidebar, alert: alert && alert.textContent, retry };
)JS";

TEST(UpdateWindow, PromptOffersTheSignedVersionAndRefusesATamperedPackage) {
  test_support::TempDir dir;
  Home home{dir.path(), free_port()};
  test_support::SigningKey key;
  // A key that is not ok ends the test here, with the hint in the message.
  ASSERT_TRUE(key.ok()) << "needs minisign";
  const auto package = dir.path() / "mivra-9.9.9.tar.gz";
  test_support::write_file(package, "the package as it was signed");
  // The signature covers the bytes just written, which the server below never serves.
  const std::string signature = key.sign(package, "Mivra 9.9.9 linux-x86_64");
  ASSERT_FALSE(signature.empty());

  test_support::ApiServer api;
  api.http().Get("/api/releases/update/", [&](const httplib::Request&, httplib::Response& res) {
    // One linux-x86_64 entry pointing at the loopback package and carrying that signature.
    Json manifest = {{"version", "9.9.9"},
                     {"notes", "Faster cuts"},
                     {"pub_date", "2026-01-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", api.base() + "/mivra-9.9.9.tar.gz"}, {"signature", signature}}}}}};
    res.set_content(manifest.dump(), "application/json");
  });
  api.http().Get("/mivra-9.9.9.tar.gz", [](const httplib::Request&, httplib::Response& res) {
    // Same path, other bytes: the download succeeds, so only the signature check can refuse it.
    res.set_content("the package with other bytes", "application/gzip");
  });

  home.finish_desktop_setup();
  const auto result_file = home.root() / "page-result.json";
  // The updater gets the public key that matches the signature, so the refusal must come from the
  // changed bytes and not from an unknown key.
  AppProcess app(home, {{"MIVRA_API_BASE", api.base()},
                        {"MIVRA_TEST_CA", api.ca().string()},
                        {"MIVRA_UPDATE_PUBKEY", key.pubkey()},
                        {"MIVRA_TEST_PAGE_SCRIPT", std::string(kPageHelpers) + kScript},
                        {"MIVRA_TEST_PAGE_RESULT", result_file.string()}});
  // Null means no result appeared within 90 seconds.
  const Json result = page_json(result_file, 90s);
  ASSERT_FALSE(result.is_null()) << "the page never ran the script";
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["title"], "Mivra 9.9.9 is available");
  EXPECT_EQ(result["sidebar"], true);
  EXPECT_EQ(result["alert"], "The update's signature is not valid");
  EXPECT_EQ(result["retry"], true);
  // Exactly one download: the click fetched the package once, and nothing fetched it again before
  // Retry.
  EXPECT_EQ(api.requests_to("/mivra-9.9.9.tar.gz").size(), 1u);

  // The app must exit with status 0 within 20 seconds of SIGTERM.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
}  // namespace app_test
