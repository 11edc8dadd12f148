/*
 * These tests drive the shell services the way the page does: each call carries a name, JSON
 * arguments, a window label and an own-content flag, and its answer arrives through a callback
 * into a shared slot. Router wires the services to a settings file in a temporary folder and to
 * recording dialog, gesture, drop and updater ports, so a test can check both the answer and what
 * the ports saw. Store, event-listen and updater calls give out numeric handles that later calls
 * must pass back, so the steps inside a test run in order. A status of 0 in a slot means that no
 * answer has come yet.
 */
#include "app/shell_services.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/settings.h"
#include "tests/support/page_calls.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using nlohmann::json;

// One answer as the page would see it: status and body.
struct Answer : test_support::PageAnswer {
  // Parses the body as JSON; use it only on answers whose body is JSON, not on plain error text.
  json value() const { return json::parse(body); }
};

// A tiny PNG: the signature is all the router looks at.
const std::string kPngData = "data:image/png;base64,iVBORw0KGgoAAAAA";

// The dialog, gestures, drops and updater members come from PagePortFakes, and the services below
// are handed exactly those objects.
struct Router : test_support::PagePortFakes {
  test_support::TempDir dir;
  std::filesystem::path settings_file = dir / "settings.json";
  // Shared with the services, so a test can open it directly and read or write keys as the back
  // end does.
  std::shared_ptr<settings::SettingsFile> settings =
      std::make_shared<settings::SettingsFile>(settings_file);
  // The port order is settings, dialog, gestures, drops, updater, and the last port is left empty.
  ShellServices services{ServicePorts{settings, dialog, gestures, drops, updater, nullptr}};

  // Answers land in the returned slot, now or later.
  std::shared_ptr<Answer> send(std::string name, json arguments = json::object(),
                               std::string window = "main", bool own = true) {
    // The slot starts at status 0; the callback fails the test if it finds a status already set,
    // which catches a second answer to one call.
    auto answer = std::make_shared<Answer>();
    services.handle(test_support::page_call(
        std::move(name), arguments.dump(),
        [answer](test_support::PageAnswer settled) {
          EXPECT_EQ(answer->status, 0) << "answered twice";
          answer->status = settled.status;
          answer->body = std::move(settled.body);
        },
        std::move(window), own));
    return answer;
  }

  // For calls that answer at once: a status still 0 after handle() means the call was held, and
  // the test fails with "no answer".
  Answer call(std::string name, json arguments = json::object()) {
    auto answer = send(std::move(name), std::move(arguments));
    EXPECT_NE(answer->status, 0) << "no answer";
    return *answer;
  }

  // The body of a successful store.load is the handle number that every later store call passes as
  // "rid".
  std::uint64_t load_store(bool auto_save = true) {
    Answer loaded = call("store.load", {{"path", "settings.json"}, {"autoSave", auto_save}});
    EXPECT_EQ(loaded.status, 200) << loaded.body;
    return loaded.value().get<std::uint64_t>();
  }
};

// dialog.open is granted to the "main" and "logs" windows when they show their own content, and
// refused for any other window or for content that is not their own; the other names refused here
// are not granted at all.
TEST(ShellServices, RefusesWhatThePermissionTableDoesNotGrantBeforeAnythingRuns) {
  struct Case {
    std::string name;
    std::string window;
    bool own;
    int status;
  };
  const Case cases[] = {
      {"dialog.open", "main", true, 200},         {"dialog.open", "logs", true, 200},
      {"dialog.open", "other", true, 403},        {"dialog.open", "main", false, 403},
      {"notification.notify", "main", true, 403}, {"autostart.enable", "main", true, 403},
      {"window.close", "main", true, 403},        {"window.set_size", "main", true, 403},
      {"fs.read_file", "main", true, 403},        {"dialog.ask", "main", true, 403},
      {"store.clear", "main", true, 400},  // granted, not served: "not available"
      {"dialog.save", "main", true, 400},
  };
  // A fresh Router per case, so one case's answer or opened dialog cannot carry over into the
  // next.
  for (const Case& c : cases) {
    Router router;
    router.dialog->answer(std::vector<std::string>{"/tmp/x"});
    // Unreadable arguments show that a refused call is not even read.
    auto answer = router.send(c.name, c.status == 403 ? json("not an object") : json::object(),
                              c.window, c.own);
    EXPECT_EQ(answer->status, c.status) << c.name << " from " << c.window << ": " << answer->body;
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "Mivra's page may not call " + c.name);
      EXPECT_TRUE(router.dialog->opened().empty());
    }
    // store.clear and dialog.save pass the permission check but have no handler, which gives 400
    // "is not available" rather than 403.
    if (c.status == 400) {
      EXPECT_EQ(answer->body, c.name + " is not available");
    }
  }
}

TEST(ShellServices, SettingsStoreSharesTheBackEndsStoreAndHidesTheInstallationKeys) {
  Router router;
  // The back end reads through the same handle the interface's store.load opens.
  auto backend = *router.settings->open();
  backend->set(settings::kInstallationToken, "secret-token");
  backend->set(settings::kInstallationId, "install-1");
  backend->set(settings::kBackground, true);

  // The handle opens the same settings the back end wrote above, so "background" is already true
  // without any store.set.
  std::uint64_t rid = router.load_store();
  EXPECT_EQ(router.call("store.get", {{"rid", rid}, {"key", "background"}}).body, "true");
  EXPECT_EQ(router
                .call("store.set",
                      {{"rid", rid}, {"key", "activePreset"}, {"value", {{"qualityHeight", 720}}}})
                .status,
            200);
  // The back end sees the page's key at once, and the file has it (autoSave).
  EXPECT_EQ(backend->get(settings::kActivePreset)->dump(), R"({"qualityHeight":720})");
  // load_store defaults to autoSave on, so the set already reached the file.
  EXPECT_NE(test_support::read_file(router.settings_file).find("qualityHeight"), std::string::npos);

  // Only the two visible keys are listed, in the order they were set; the installation keys
  // written first are left out, which makes the length 2.
  EXPECT_EQ(router.call("store.keys", {{"rid", rid}}).value(),
            json::parse(R"(["background","activePreset"])"));
  EXPECT_EQ(router.call("store.length", {{"rid", rid}}).body, "2");
  EXPECT_EQ(router.call("store.entries", {{"rid", rid}}).value(),
            json::parse(R"([["background",true],["activePreset",{"qualityHeight":720}]])"));
  // For both installation keys the page sees nothing: get answers null, has answers false, and set
  // or delete fails with 400.
  for (const char* hidden : {"installationToken", "installationId"}) {
    EXPECT_EQ(router.call("store.get", {{"rid", rid}, {"key", hidden}}).body, "null");
    EXPECT_EQ(router.call("store.has", {{"rid", rid}, {"key", hidden}}).body, "false");
    for (const char* change : {"store.set", "store.delete"}) {
      Answer refused = router.call(change, {{"rid", rid}, {"key", hidden}, {"value", "x"}});
      EXPECT_EQ(refused.status, 400) << change;
    }
  }
  // The refused set did not reach the stored token.
  EXPECT_EQ(*settings::text(*backend, settings::kInstallationToken), "secret-token");

  // delete answers true when it removed the key and false when the key was already gone.
  EXPECT_EQ(router.call("store.delete", {{"rid", rid}, {"key", "background"}}).body, "true");
  EXPECT_EQ(router.call("store.delete", {{"rid", rid}, {"key", "background"}}).body, "false");
  EXPECT_EQ(router.call("store.has", {{"rid", rid}, {"key", "background"}}).body, "false");
}

TEST(ShellServices, StoreWithoutAutoSaveWritesOnlyOnSaveAndReloadReadsTheFile) {
  Router router;
  std::uint64_t rid = router.load_store(false);
  router.call("store.set", {{"rid", rid}, {"key", "cookieBrowser"}, {"value", "firefox"}});
  // With autoSave off, a set changes only the shared store; the file does not exist until
  // store.save.
  EXPECT_FALSE(std::filesystem::exists(router.settings_file));
  EXPECT_EQ(router.call("store.save", {{"rid", rid}}).status, 200);
  EXPECT_NE(test_support::read_file(router.settings_file).find("firefox"), std::string::npos);

  // The file is rewritten outside the store; reload replaces the in-memory value with the file's,
  // so "firefox" gives way to "chrome".
  test_support::write_file(router.settings_file, R"({"cookieBrowser":"chrome"})");
  EXPECT_EQ(router.call("store.reload", {{"rid", rid}}).status, 200);
  EXPECT_EQ(router.call("store.get", {{"rid", rid}, {"key", "cookieBrowser"}}).body, R"("chrome")");
}

TEST(ShellServices, StoreRefusesOtherFilesAndForgottenHandles) {
  Router router;
  // Any path other than exactly "settings.json" is refused: another name, a relative climb, an
  // absolute path and the empty string.
  for (const char* path : {"other.json", "../settings.json", "/tmp/settings.json", ""}) {
    Answer refused = router.call("store.load", {{"path", path}});
    EXPECT_EQ(refused.status, 400) << path;
    EXPECT_EQ(refused.body, "Only settings.json can be opened");
  }
  std::uint64_t rid = router.load_store();
  // Closing the handle makes it unknown: a get through it names the lost handle, and a second
  // close fails with 400.
  EXPECT_EQ(router.call("resources.close", {{"rid", rid}}).status, 200);
  Answer gone = router.call("store.get", {{"rid", rid}, {"key", "x"}});
  EXPECT_EQ(gone.body, "Resource " + std::to_string(rid) + " is no longer available");
  EXPECT_EQ(router.call("resources.close", {{"rid", rid}}).status, 400);
  Answer missing = router.call("store.get", {{"key", "x"}});
  EXPECT_EQ(missing.body,
            "invalid args `rid` for command `store.get`: command store.get missing "
            "required key rid");
}

// The dialog answers are queued in order and used up one per dialog.open: a folder path, then a
// cancel, then two files.
TEST(ShellServices, DialogOpenPassesTheOptionsAndAnswersThePathOrNull) {
  Router router;
  router.dialog->answer(std::vector<std::string>{"/home/u/Clips"});
  router.dialog->answer(std::nullopt);
  router.dialog->answer(std::vector<std::string>{"/a.png", "/b.png"});

  json folder = {{"directory", true}, {"multiple", false}, {"title", "Choose Mivra output folder"}};
  EXPECT_EQ(router.call("dialog.open", folder).body, R"("/home/u/Clips")");
  // The options may be given at the top level or under "options"; the cancel answers null, and the
  // dialog was still opened as a folder picker.
  EXPECT_EQ(router.call("dialog.open", {{"options", folder}}).body, "null");
  json shots = {{"options",
                 {{"multiple", true},
                  {"filters", {{{"name", "Screenshot"}, {"extensions", {"png", "jpg"}}}}}}}};
  EXPECT_EQ(router.call("dialog.open", shots).value(), json::parse(R"(["/a.png","/b.png"])"));

  auto opened = router.dialog->opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_TRUE(opened[0].directory);
  EXPECT_TRUE(opened[1].directory);
  EXPECT_EQ(opened[0].title, "Choose Mivra output folder");
  ASSERT_EQ(opened[2].filters.size(), 1u);
  // Each extension becomes a pattern in lower and upper case: "png" and "jpg" give *.png, *.PNG,
  // *.jpg and *.JPG.
  EXPECT_EQ(platform::filter_patterns(opened[2].filters[0]),
            (std::vector<std::string>{"*.png", "*.PNG", "*.jpg", "*.JPG"}));

  // A filter whose name is a number fails argument parsing with 400, and no dialog opens, so the
  // count stays at 3.
  Answer bad = router.call("dialog.open", {{"options", {{"filters", {{{"name", 3}}}}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(router.dialog->opened().size(), 3u);
}

TEST(ShellServices, DragStartsOnlyForExistingFilesWithAPngIcon) {
  Router router;
  std::filesystem::path clip = router.dir / "clip.mp4";
  test_support::write_file(clip, "video");
  std::filesystem::create_directories(router.dir / "folder");

  struct Case {
    json item;
    std::string image;
    std::string error;  // empty: the drag starts
  };
  // Refused before any drag starts: a missing file, a folder, a relative name, an empty list, a
  // JPEG data address, and a PNG data address whose bytes lack the signature.
  const Case cases[] = {
      {json::array({clip.string()}), kPngData, ""},
      {json::array({(router.dir / "gone.mp4").string()}), kPngData,
       "Cannot drag " + (router.dir / "gone.mp4").string() + ": it is not an existing file"},
      {json::array({(router.dir / "folder").string()}), kPngData,
       "Cannot drag " + (router.dir / "folder").string() + ": it is not an existing file"},
      {json::array({"clip.mp4"}), kPngData, "Cannot drag clip.mp4: it is not an existing file"},
      {json::array(), kPngData, "Choose at least one file to drag"},
      {json::array({clip.string()}), "data:image/jpeg;base64,/9j/",
       "invalid args `image` for command `drag.start_drag`: expected a PNG data address"},
      {json::array({clip.string()}), "data:image/png;base64,bm90IGEgcG5n",
       "invalid args `image` for command `drag.start_drag`: expected a PNG data address"},
  };
  // The count of accepted drags is compared after every case, so a refused case that still reached
  // the gesture port would fail at once.
  std::size_t started = 0;
  for (const Case& c : cases) {
    Answer answer = router.call(
        "drag.start_drag", {{"item", c.item}, {"image", c.image}, {"options", {{"mode", "copy"}}}});
    if (c.error.empty()) {
      EXPECT_EQ(answer.body, R"("Dropped")");
      ++started;
    } else {
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(answer.body, c.error);
    }
    EXPECT_EQ(router.gestures->drags().size(), started);
  }
  EXPECT_EQ(router.gestures->drags()[0].files, std::vector<std::filesystem::path>{clip});
  // The data address was decoded before being handed on: the icon holds bytes that begin with the
  // PNG signature.
  EXPECT_TRUE(router.gestures->drags()[0].icon_png.starts_with("\x89PNG"));

  // From here on the port ends drags as Cancelled, and the answer is that outcome's name as a JSON
  // string; "options" may also be left out.
  router.gestures->end_drags_with(platform::DragOutcome::Cancelled);
  EXPECT_EQ(router.call("drag.start_drag", {{"item", {clip.string()}}, {"image", kPngData}}).body,
            R"("Cancelled")");

  // The window gestures take no arguments, answer null, and are recorded in the order they were
  // called.
  EXPECT_EQ(router.call("window.start_dragging").body, "null");
  EXPECT_EQ(router.call("window.internal_toggle_maximize").body, "null");
  EXPECT_EQ(router.gestures->gestures(),
            (std::vector<std::string>{"start_window_drag", "toggle_maximize"}));
}

TEST(ShellServices, DropEventsQueueForTheHeldRequestWithPathsAsData) {
  Router router;
  // A listen without "listener" registers a subscriber on the drop port and answers its id; later
  // listens with that id collect events.
  Answer listened = router.call("event.listen", {{"event", "drag-drop"}});
  ASSERT_EQ(listened.status, 200) << listened.body;
  std::uint64_t id = listened.value().get<std::uint64_t>();
  EXPECT_EQ(router.drops->subscribers(), 1u);

  using Type = platform::DropEvent::Type;
  // A path holding a quote and markup must come back byte for byte as JSON data.
  const std::string tricky = "/home/u/a\"</script><b>.mp4";
  router.drops->send({Type::Enter, 10, 20, {tricky}});
  router.drops->send({Type::Over, 11, 21, {}});
  router.drops->send({Type::Over, 12, 22, {}});  // replaces the one before

  auto held = router.send("event.listen", {{"event", "drag-drop"}, {"listener", id}});
  ASSERT_EQ(held->status, 200);
  json events = held->value();
  // Two events, not three: the second Over replaced the first, and only the last position, 12 by
  // 22, is kept.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "enter");
  EXPECT_EQ(events[0]["position"], json::parse(R"({"x":10.0,"y":20.0})"));
  EXPECT_EQ(events[0]["paths"], json::array({tricky}));
  EXPECT_EQ(events[1]["position"], json::parse(R"({"x":12.0,"y":22.0})"));

  // Nothing queued: the request waits for the next event.
  auto waiting = router.send("event.listen", {{"event", "drag-drop"}, {"listener", id}});
  EXPECT_EQ(waiting->status, 0);
  router.drops->send({Type::Drop, 5, 6, {"/x.mp4"}});
  ASSERT_EQ(waiting->status, 200);
  EXPECT_EQ(waiting->value()[0]["type"], "drop");

  // A listen still waiting when event.unlisten comes is answered null; after that the id is
  // unknown (400), and so is an event name other than "drag-drop".
  auto last = router.send("event.listen", {{"event", "drag-drop"}, {"listener", id}});
  EXPECT_EQ(router.call("event.unlisten", {{"event", "drag-drop"}, {"listener", id}}).body, "null");
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->body, "null");
  Answer after = router.call("event.listen", {{"event", "drag-drop"}, {"listener", id}});
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(router.call("event.listen", {{"event", "window-resized"}}).status, 400);
}

TEST(ShellServices, UpdaterHandsOutHandlesAndReleasesThePackageOnClose) {
  Router router;
  // With no release offered, the check answers null.
  EXPECT_EQ(router.call("updater.check", {{"timeout", 10000}}).body, "null");

  platform::UpdateRelease release;
  release.current_version = "1.1.2";
  release.version = "1.2.0";
  release.date = "2026-12-01T00:00:00Z";
  release.body = "Faster cuts";
  release.raw_json = R"({"version":"1.2.0"})";
  router.updater->offer(std::optional<platform::UpdateRelease>(release));
  Answer found = router.call("updater.check", {{"timeout", 10000}});
  ASSERT_EQ(found.status, 200) << found.body;
  json update = found.value();
  EXPECT_EQ(update["version"], "1.2.0");
  EXPECT_EQ(update["currentVersion"], "1.1.2");
  EXPECT_EQ(update["body"], "Faster cuts");
  EXPECT_EQ(update["rawJson"], release.raw_json);
  // The update answer carries an "rid" handle that download and install take.
  std::uint64_t rid = update["rid"];

  // The download answers a second handle for the package, and the port counts one live package
  // until that handle is closed.
  Answer package = router.call("updater.download", {{"rid", rid}});
  ASSERT_EQ(package.status, 200) << package.body;
  std::uint64_t bytes = package.value();
  EXPECT_EQ(router.updater->live_packages(), 1);
  // A package handle is not an update handle, and the other way round.
  EXPECT_EQ(router.call("updater.download", {{"rid", bytes}}).status, 400);
  EXPECT_EQ(router.call("updater.install", {{"rid", rid}, {"bytesRid", rid}}).status, 400);
  EXPECT_TRUE(router.updater->installs().empty());

  EXPECT_EQ(router.call("updater.install", {{"rid", rid}, {"bytesRid", bytes}}).body, "null");
  EXPECT_EQ(router.updater->installs(), std::vector<std::string>{"1.2.0"});
  // Closing the package handle releases the package, which brings the live count back to 0.
  EXPECT_EQ(router.call("resources.close", {{"rid", bytes}}).status, 200);
  EXPECT_EQ(router.updater->live_packages(), 0);

  // When downloads fail, the port's error text becomes the answer's body.
  router.updater->fail_downloads("Could not download the update");
  EXPECT_EQ(router.call("updater.download", {{"rid", rid}}).body, "Could not download the update");
}

}  // namespace
}  // namespace app
