// The interface test host: serves the built interface files, the real
// command table and the real shell services over loopback HTTP, so a browser
// can drive the real back end (job queue, SQLite store, settings file) in a
// temporary home. The desktop parts that need GTK are replaced by fakes the
// tests steer through /__test/ control requests.
//
//   mivra_ui_host --root DIR [--settings JSON] [--fake-api]
//
// Prints one JSON line on stdout once it listens: port, origin, token and the
// folders it uses. Ends with its parent. --fake-api points the product API,
// the analytics service and the thumbnail host at a loopback HTTPS server of
// the host's own, whose answers the tests script.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/page_backend.h"
#include "app/queue.h"
#include "config/addresses.h"
#include "config/asset_scope.h"
#include "desktop_setup/setup.h"
#include "platform/app_handle.h"
#include "platform/app_scheme.h"
#include "platform/asset_scope.h"
#include "platform/media_server.h"
#include "store/base/base64.h"
#include "store/base/files.h"
#include "store/base/paths.h"
#include "store/settings.h"
#include "tests/support/api_server.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/desktop_handoff_fakes.h"
#include "tests/support/page_calls.h"
#include "tests/support/platform_fakes.h"
#include "tests/ui/host/gate.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Size of httplib's thread pool. call_backend holds a pool thread for up to kCommandWait, so this
// bounds how many requests of any kind run at once.
constexpr int kConnectionThreads = 32;
// A command that never answers is a fault of its own; the page sees it as one.
constexpr auto kCommandWait = std::chrono::seconds(120);

// Parsed command line: root must be absolute, and settings is text written to the settings file as
// given.
struct Options {
  fs::path root;
  std::optional<std::string> settings;
  bool fake_api = false;
};

// Accepts only the three flags. An unknown argument, or --root or --settings as the last argument
// with no value, makes the whole line invalid, and main then prints the usage and exits.
std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--fake-api") {
      options.fake_api = true;
    } else if (name == "--root" && i + 1 < argc) {
      options.root = argv[++i];
    } else if (name == "--settings" && i + 1 < argc) {
      options.settings = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  // An empty or relative root is refused, because HOME, TMPDIR and the trash are all placed under
  // it.
  if (options.root.empty() || !options.root.is_absolute()) return std::nullopt;
  return options;
}

// Every data folder moves with HOME and XDG_*, laid out under the home as on a
// desktop so the asset scope admits the output folder and the preview cache;
// outside services point at a loopback port where nothing answers unless the
// test says otherwise.
void enter_home(const fs::path& root) {
  // TMPDIR moves too, so the back end's temporary files stay under root. Example: root /r gives
  // HOME=/r/home and XDG_CACHE_HOME=/r/home/.cache.
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", "home"},
      {"XDG_DATA_HOME", "home/.local/share"},
      {"XDG_STATE_HOME", "home/.local/state"},
      {"XDG_CACHE_HOME", "home/.cache"},
      {"XDG_CONFIG_HOME", "home/.config"},
      {"TMPDIR", "tmp"},
  };
  for (auto [variable, folder] : folders) {
    fs::create_directories(root / folder);
    ::setenv(variable, (root / folder).c_str(), 1);
  }
  // The final argument 0 keeps any value already set in the environment. With --fake-api, main
  // later overwrites these three unconditionally.
  for (const char* variable : {"MIVRA_API_BASE", "MIVRA_ANALYTICS_BASE", "MIVRA_THUMBNAIL_BASE"}) {
    ::setenv(variable, "https://127.0.0.1:9", 0);
  }
}

// Each of 32 draws adds two hex digits taken from the low eight bits of one random_device value,
// so the token is 64 characters long.
std::string random_token() {
  std::random_device device;
  std::string token;
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    unsigned value = device();
    token += digits[value & 0xf];
    token += digits[(value >> 4) & 0xf];
  }
  return token;
}

// Parses without exceptions. Text that is not JSON is kept as a JSON string, so the log stays
// valid JSON. Example: {"a":1} becomes an object, and oops becomes "oops".
Json parsed_or_text(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(text) : value;
}

// What the page asked of the back end, in the order the answers left.
class CommandLog {
 public:
  // Empty arguments are logged as {}. Only a 200 answer is parsed, so error text stays a string
  // even if it happens to be valid JSON.
  void add(const std::string& name, const std::string& arguments, int status,
           const std::string& answer) {
    std::lock_guard lock(mutex_);
    entries_.push_back({{"name", name},
                        {"args", arguments.empty() ? Json::object() : parsed_or_text(arguments)},
                        {"status", status},
                        {"answer", status == 200 ? parsed_or_text(answer) : Json(answer)}});
  }
  // Returns a copy taken under the lock, so a reader never sees an entry while it is being pushed.
  Json entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  Json entries_ = Json::array();
};

// The fakes behind the desktop ports, kept together so control requests can
// steer them.
struct Fakes : test_support::PagePortFakes {
  std::shared_ptr<platform::FakeWindows> windows = std::make_shared<platform::FakeWindows>();
  std::shared_ptr<platform::FakeWindow> main_window = std::make_shared<platform::FakeWindow>();
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  // Left null here; main sets it once root is known, before handle copies the pointer.
  std::shared_ptr<platform::FakeTrash> trash;
  std::shared_ptr<test_support::FakeClipboard> clipboard =
      std::make_shared<test_support::FakeClipboard>();
  std::shared_ptr<test_support::FakeOpener> opener = std::make_shared<test_support::FakeOpener>();
  std::shared_ptr<test_support::FakeFileIcon> file_icon =
      std::make_shared<test_support::FakeFileIcon>();
  std::shared_ptr<test_support::FakeTray> tray = std::make_shared<test_support::FakeTray>();
  std::shared_ptr<test_support::FakeLoginItems> login_items =
      std::make_shared<test_support::FakeLoginItems>();
  std::shared_ptr<test_support::FakeProcess> process =
      std::make_shared<test_support::FakeProcess>();
  std::shared_ptr<test_support::FakeSettingsOpener> settings_opener =
      std::make_shared<test_support::FakeSettingsOpener>();
};

using Answer = test_support::PageAnswer;

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  // no-store stops the browser from caching answers, so repeated reads of a control return its
  // current state.
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, const Json& value) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a fake that holds
  // arbitrary bytes still answers.
  res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The request path as sent, still percent-encoded (httplib decodes `path`).
std::string raw_path(const httplib::Request& req) {
  // target is the path and query as received. Cutting at the first ? or # drops any query or
  // fragment. Example: /x/a%2Fb?y=1 gives /x/a%2Fb.
  std::string target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  auto found = req.headers.find(name);
  if (found == req.headers.end()) return std::nullopt;
  // The view points into req.headers and is valid only while req lives.
  return std::string_view(found->second);
}

// Sends one call, as the main window's page does, and waits for its single
// answer.
Answer call_backend(app::PageBackend& backend, const std::string& name, const std::string& body) {
  // The promise and once_flag are shared with the callback because it may run after this function
  // has returned on timeout. call_once turns a second answer into a no-op instead of a set_value
  // exception.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<std::once_flag>();
  backend.handle(test_support::page_call(name, body, [promise, answered](Answer answer) {
    std::call_once(*answered, [&] { promise->set_value(std::move(answer)); });
  }));
  // After a timeout the command is reported as a 400 naming it. Any later answer goes to a promise
  // nobody reads.
  if (future.wait_for(kCommandWait) != std::future_status::ready) {
    return Answer{400, "Command " + name + " did not answer"};
  }
  return future.get();
}

void serve_command(app::PageBackend& backend, CommandLog& log, const httplib::Request& req,
                   httplib::Response& res) {
  // The name is cut from the raw, still-encoded path at exactly the prefix length and then decoded
  // once. httplib's already-decoded path is not used here.
  std::string name = platform::app_scheme::percent_decode(
      std::string_view(raw_path(req)).substr(ui_host::kCommandPrefix.size()));
  Answer answer = call_backend(backend, name, req.body);
  // The entry is logged before the handler returns, so a test reading /__test/commands after this
  // response already sees it.
  log.add(name, req.body, answer.status, answer.body);
  // Only a 200 answer is sent as JSON; any other status goes out as plain text carrying the back
  // end's body.
  if (answer.status == 200) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer.body, "application/json");
  } else {
    answer_text(res, answer.status, answer.body);
  }
}

// The product API and analytics service: answers scripted per method and
// path (the last one of a path repeats), every request recorded.
class FakeApi {
 public:
  struct Scripted {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  FakeApi() {
    // One handler serves all four methods and keys each request as "METHOD path", for example "GET
    // /items". httplib's path here excludes the query.
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      Scripted scripted = next(req.method + " " + req.path);
      res.status = scripted.status;
      res.set_content(scripted.body, scripted.content_type);
    };
    server_.http().Get(".*", answer);
    server_.http().Post(".*", answer);
    server_.http().Put(".*", answer);
    server_.http().Delete(".*", answer);
  }

  std::string base() const { return server_.base(); }
  std::string ca() const { return server_.ca().string(); }

  // Appends to a per-key queue. Answers are used in order, and the last one stays for every later
  // request. Example: scripting 500 then 200 for GET /x yields 500, 200, 200 and so on.
  void script(const std::string& key, Scripted answer) {
    std::lock_guard lock(mutex_);
    answers_[key].push_back(std::move(answer));
  }

  Json requests() const {
    Json seen = Json::array();
    for (const auto& request : server_.requests()) {
      Json headers = Json::object();
      // Headers sharing a name overwrite each other in the object, so one value per name is
      // reported.
      for (const auto& [name, value] : request.headers) headers[name] = value;
      seen.push_back({{"method", request.method},
                      {"path", request.path},
                      {"headers", headers},
                      {"body", request.body}});
    }
    return seen;
  }

 private:
  Scripted next(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(key);
    if (found == answers_.end() || found->second.empty()) {
      // A key that was never scripted gets this 404 JSON body.
      return {404, R"({"detail":"Not found."})"};
    }
    Scripted answer = found->second.front();
    // The last entry is never popped, which is what makes it repeat.
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }

  test_support::ApiServer server_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> answers_;
};

// ---- control requests: steer the fakes, read what they saw ----

using Control = std::function<Result<Json>(const Json& body)>;

Result<Json> authorization(Fakes& fakes, const Json& body) {
  const Json wanted = body.value("authorization", Json());
  // Accepts a bool or an object with a string error. The error form hands the notifier a failure
  // built by fail instead of a bool.
  if (wanted.is_boolean()) {
    fakes.notifier->set_authorization(wanted.get<bool>());
  } else if (wanted.is_object() && wanted.value("error", Json()).is_string()) {
    fakes.notifier->set_authorization(fail(wanted["error"].get<std::string>()));
  } else {
    return fail("authorization must be true, false or {\"error\": text}");
  }
  return Json::object();
}

Result<Json> notifications(const Fakes& fakes) {
  Json posted = Json::array();
  for (const auto& note : fakes.notifier->posted()) {
    posted.push_back({{"title", note.title}, {"body", note.body}, {"sound", note.sound}});
  }
  return posted;
}

// Each answer: a path, a list of paths, or null for a cancelled dialog.
Result<Json> dialog_answers(Fakes& fakes, const Json& body) {
  const Json answers = body.value("answers", Json());
  if (!answers.is_array()) return fail("answers must be a list");
  // Answers are given in list order. An element of the wrong type stops the loop with an error,
  // but the answers before it have already reached the fake.
  for (const Json& answer : answers) {
    if (answer.is_null()) {
      fakes.dialog->answer(std::nullopt);
    } else if (answer.is_string()) {
      // A single string is wrapped as a one-path list, so "p" and ["p"] give the same answer.
      fakes.dialog->answer(std::vector<std::string>{answer.get<std::string>()});
    } else if (answer.is_array()) {
      fakes.dialog->answer(answer.get<std::vector<std::string>>());
    } else {
      return fail("an answer is a path, a list of paths or null");
    }
  }
  return Json::object();
}

Result<Json> dialogs_opened(const Fakes& fakes) {
  Json opened = Json::array();
  for (const auto& options : fakes.dialog->opened()) {
    Json filters = Json::array();
    for (const auto& filter : options.filters) {
      filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    }
    opened.push_back({{"directory", options.directory},
                      {"multiple", options.multiple},
                      {"title", options.title},
                      {"defaultPath", options.default_path ? Json(*options.default_path) : Json()},
                      {"filters", filters}});
  }
  return opened;
}

// {"type": "enter" | "over" | "drop" | "leave", "x", "y", "paths"}
Result<Json> drop(Fakes& fakes, const Json& body) {
  static const std::map<std::string, platform::DropEvent::Type> kTypes = {
      {"enter", platform::DropEvent::Type::Enter},
      {"over", platform::DropEvent::Type::Over},
      {"drop", platform::DropEvent::Type::Drop},
      {"leave", platform::DropEvent::Type::Leave},
  };
  // A non-string type makes value throw; serve turns the exception into a 400.
  auto type = kTypes.find(body.value("type", ""));
  if (type == kTypes.end()) return fail("type must be enter, over, drop or leave");
  // A missing x, y or paths defaults to 0, 0 and an empty list. The reply reports how many
  // subscribers the fake drop source had.
  platform::DropEvent event{.type = type->second,
                            .x = body.value("x", 0.0),
                            .y = body.value("y", 0.0),
                            .paths = body.value("paths", std::vector<std::string>{})};
  fakes.drops->send(event);
  return Json{{"subscribers", fakes.drops->subscribers()}};
}

// {"outcome": "Dropped" | "Cancelled" | {"error": text}} for the drags to come.
Result<Json> drag_outcome(Fakes& fakes, const Json& body) {
  const Json outcome = body.value("outcome", Json());
  // Comparing Json with a string literal is false for any non-string value, so a number or a
  // missing outcome falls through to the error.
  if (outcome == "Dropped") {
    fakes.gestures->end_drags_with(platform::DragOutcome::Dropped);
  } else if (outcome == "Cancelled") {
    fakes.gestures->end_drags_with(platform::DragOutcome::Cancelled);
  } else if (outcome.is_object() && outcome.value("error", Json()).is_string()) {
    fakes.gestures->end_drags_with(fail(outcome["error"].get<std::string>()));
  } else {
    return fail("outcome must be Dropped, Cancelled or {\"error\": text}");
  }
  return Json::object();
}

Result<Json> gestures(const Fakes& fakes) {
  Json drags = Json::array();
  for (const auto& drag : fakes.gestures->drags()) {
    Json files = Json::array();
    for (const auto& file : drag.files) files.push_back(file.string());
    // Only the icon's byte count is reported, not the PNG itself.
    drags.push_back({{"files", files}, {"iconBytes", drag.icon_png.size()}});
  }
  return Json{{"gestures", fakes.gestures->gestures()}, {"drags", drags}};
}

// {"offer": null | {version, currentVersion, date, body} | {"error": text},
//  "downloadError": text}
Result<Json> updater_script(Fakes& fakes, const Json& body) {
  // Both keys are optional and independent; a body with neither changes nothing and still
  // succeeds.
  if (body.contains("offer")) {
    const Json& offer = body["offer"];
    if (offer.is_null()) {
      fakes.updater->offer(std::optional<platform::UpdateRelease>{});
    } else if (offer.is_object() && offer.contains("error")) {
      fakes.updater->offer(fail(offer.value("error", "")));
    } else if (offer.is_object() && offer.value("version", Json()).is_string()) {
      // currentVersion defaults to 1.1.2 when absent, and raw_json keeps the whole offer object as
      // sent.
      fakes.updater->offer(std::optional<platform::UpdateRelease>(platform::UpdateRelease{
          .current_version = offer.value("currentVersion", "1.1.2"),
          .version = offer.value("version", ""),
          .date = offer.value("date", ""),
          .body = offer.value("body", ""),
          .raw_json = offer.dump(),
      }));
    } else {
      return fail("offer must be null, {\"error\": text} or a release with a version");
    }
  }
  if (body.contains("downloadError"))
    fakes.updater->fail_downloads(body.value("downloadError", ""));
  return Json::object();
}

// {"method", "path", "status", "body" (text or JSON) or "bodyBase64" (bytes),
//  "contentType"}
Result<Json> api_script(FakeApi* api, const Json& body) {
  // Without --fake-api the pointer is null, and every api control fails here.
  if (!api) return fail("the host runs without --fake-api");
  if (!body.value("path", Json()).is_string()) return fail("path must be a text");
  // A string body is sent as-is, other JSON is serialized, and a missing body becomes {}.
  // bodyBase64, when present, overrides all of these.
  const Json& content = body.contains("body") ? body["body"] : Json::object();
  std::string bytes = content.is_string() ? content.get<std::string>() : content.dump();
  if (body.contains("bodyBase64")) {
    auto decoded = text::base64_decode(body.value("bodyBase64", ""));
    // A bad base64 value refuses the whole script before the fake is touched.
    if (!decoded) return fail("bodyBase64 is not base64");
    bytes = std::move(*decoded);
  }
  api->script(body.value("method", "GET") + " " + body.value("path", ""),
              FakeApi::Scripted{
                  .status = body.value("status", 200),
                  .body = std::move(bytes),
                  .content_type = body.value("contentType", "application/json"),
              });
  return Json::object();
}

// {"text": clipboard text, "refuse": copying fails}
Result<Json> clipboard_script(Fakes& fakes, const Json& body) {
  if (body.contains("text")) fakes.clipboard->set_text(body.value("text", ""));
  if (body.contains("refuse")) fakes.clipboard->refuse(body.value("refuse", false));
  return Json::object();
}

// {"openerFailure": text | null, "fileIconFailure": text | null,
//  "restartFailure": text, "loginEnabled": bool, "settingsOpenerFailure": text}
Result<Json> desktop_script(Fakes& fakes, const Json& body) {
  // Called only after contains has confirmed the key, because operator[] on a const json needs the
  // key to exist. A string becomes the failure text; null or any other type passes nullopt.
  auto failure = [&](const char* key) -> std::optional<std::string> {
    const Json& value = body[key];
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
  };
  if (body.contains("openerFailure")) fakes.opener->fail_with(failure("openerFailure"));
  if (body.contains("fileIconFailure")) fakes.file_icon->fail_with(failure("fileIconFailure"));
  if (body.contains("restartFailure")) {
    fakes.process->restart_failure = body.value("restartFailure", "");
  }
  if (body.contains("loginEnabled")) fakes.login_items->enabled = body.value("loginEnabled", false);
  if (body.contains("settingsOpenerFailure")) {
    fakes.settings_opener->failure = body.value("settingsOpenerFailure", "");
  }
  return Json::object();
}

// What the desktop ports were asked.
Result<Json> desktop_seen(const Fakes& fakes) {
  Json icons = Json::array();
  for (const auto& file : fakes.file_icon->rendered()) icons.push_back(file.string());
  return Json{
      {"clipboardFiles", fakes.clipboard->files()},
      {"opened", fakes.opener->calls()},
      {"fileIcons", icons},
      {"trayVisible", fakes.tray->visible()},
      {"loginEnabled", fakes.login_items->enabled},
      {"restarts", fakes.process->restarts},
      {"exitStatus", fakes.process->exit_status ? Json(*fakes.process->exit_status) : Json()},
      {"notificationSettingsOpened", fakes.settings_opener->opened},
  };
}

Result<Json> updater_seen(const Fakes& fakes) {
  return Json{{"installs", fakes.updater->installs()},
              {"livePackages", fakes.updater->live_packages()}};
}

void add_controls(httplib::Server& server, Fakes& fakes, CommandLog& log, FakeApi* api) {
  // Every control route goes through serve. An empty body becomes {}, a body that is not one JSON
  // object gets 400, an exception becomes a failure, and any failure is sent as a 400 plain-text
  // reply.
  auto serve = [](const Control& control) {
    return [control](const httplib::Request& req, httplib::Response& res) {
      // Parsing with exceptions off yields a discarded value for bad JSON; it is not an object, so
      // it is refused.
      Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
      if (!body.is_object()) return answer_text(res, 400, "The body must be one JSON object");
      Result<Json> answer;
      try {
        answer = control(body);
      } catch (const std::exception& error) {
        answer = fail(error.what());
      }
      if (answer) {
        answer_json(res, *answer);
      } else {
        answer_text(res, 400, answer.error());
      }
    };
  };
  // read and steer capture main's fakes by reference, so fakes must outlive the server; main keeps
  // both in its own scope.
  auto read = [&](std::function<Result<Json>(const Fakes&)> reader) {
    return serve([&fakes, reader](const Json&) { return reader(fakes); });
  };
  auto steer = [&](std::function<Result<Json>(Fakes&, const Json&)> steerer) {
    return serve([&fakes, steerer](const Json& body) { return steerer(fakes, body); });
  };
  server.Get("/__test/commands",
             serve([&log](const Json&) -> Result<Json> { return log.entries(); }));
  server.Post("/__test/notifier", steer(authorization));
  server.Get("/__test/notifications", read(notifications));
  server.Get("/__test/trash", read([](const Fakes& f) -> Result<Json> {
               Json moved = Json::array();
               for (const auto& path : f.trash->moved()) moved.push_back(path.string());
               return moved;
             }));
  server.Post("/__test/dialog", steer(dialog_answers));
  server.Get("/__test/dialog", read(dialogs_opened));
  server.Post("/__test/drop", steer(drop));
  server.Post("/__test/drag", steer(drag_outcome));
  server.Get("/__test/gestures", read(gestures));
  server.Post("/__test/updater", steer(updater_script));
  server.Get("/__test/updater", read(updater_seen));
  server.Post("/__test/clipboard", steer(clipboard_script));
  server.Post("/__test/desktop", steer(desktop_script));
  server.Get("/__test/desktop", read(desktop_seen));
  // api is captured as a raw pointer, which may be null; main's unique_ptr owns the FakeApi for
  // the server's whole life.
  server.Post("/__test/api", serve([api](const Json& body) { return api_script(api, body); }));
  server.Get("/__test/api", serve([api](const Json&) -> Result<Json> {
               if (!api) return fail("the host runs without --fake-api");
               return api->requests();
             }));
  // A GET to any other /__test/ path gets 404 here instead of reaching the interface files.
  // httplib tries routes in registration order, so this must come after the specific routes. An
  // unknown POST control falls through to serve_file and gets 405.
  server.Get(R"(/__test/.*)", [](const httplib::Request&, httplib::Response& res) {
    answer_text(res, 404, "No such control");
  });
}

// Looks up the raw, still-encoded path among the built interface files and answers with the
// headers file_headers gives the window, including the context's content policy. POST is routed
// here too, but only gets 405.
void serve_file(const app::Context& context, const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    answer_text(res, 405, "Method not allowed");
    return;
  }
  auto file = context.get_file(raw_path(req));
  if (!file) {
    answer_text(res, 404, "Not found");
    return;
  }
  auto answer = platform::app_scheme::file_headers(file->content_type, context.content_policy);
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.status = 200;
  res.set_content(std::move(file->bytes), answer.content_type);
}

// Local files of the asset scope, as the window's asset scheme serves them.
void serve_asset(const std::vector<std::string>& roots, const std::string& origin,
                 const httplib::Request& req, httplib::Response& res) {
  namespace scope = platform::asset_scope;
  // Set before the method check, so 405 and error answers also carry no-store.
  res.set_header("Cache-Control", "no-store");
  if (req.method != "GET" && req.method != "HEAD") return answer_text(res, 405, "");
  // The path after kAssetPrefix goes to scope::open still encoded, together with roots. On
  // failure, its error supplies the HTTP status of the empty reply.
  auto file =
      scope::open(std::string_view(raw_path(req)).substr(ui_host::kAssetPrefix.size()), roots);
  if (!file) return answer_text(res, file.error().status, "");
  // The whole file is read in one piece from offset 0; a failed read becomes 500.
  auto bytes = file->read(0, file->size());
  if (!bytes) return answer_text(res, 500, "");
  for (const auto& [name, value] : scope::answer_headers(origin)) res.set_header(name, value);
  res.status = 200;
  res.set_content(std::move(*bytes), file->content_type());
}

[[noreturn]] void give_up(const std::string& text) {
  // The error goes out as the single JSON line the caller reads from stdout, and std::endl flushes
  // it before _Exit skips destructors and exit handlers.
  std::cout << Json{{"error", text}}.dump() << std::endl;
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // A host left behind by a killed test run would serve forever.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  auto options = read_options(argc, argv);
  if (!options) {
    give_up("usage: mivra_ui_host --root ABSOLUTE_DIR [--settings JSON] [--fake-api]");
  }
  // enter_home comes first, so that every later step runs with HOME, XDG_* and TMPDIR already
  // pointing under root.
  enter_home(options->root);
  std::unique_ptr<FakeApi> api;
  if (options->fake_api) {
    api = std::make_unique<FakeApi>();
    // Overwrites the unreachable defaults set by enter_home with the host's own HTTPS server.
    // MIVRA_TEST_CA names the file api->ca() returns.
    for (const char* variable :
         {"MIVRA_API_BASE", "MIVRA_ANALYTICS_BASE", "MIVRA_THUMBNAIL_BASE"}) {
      ::setenv(variable, api->base().c_str(), 1);
    }
    ::setenv("MIVRA_TEST_CA", api->ca().c_str(), 1);
  }
  if (options->settings) {
    fs::create_directories(paths::settings_file().parent_path());
    // The settings text is written as given, without parsing here, before the context, queue and
    // desktop set-up start.
    if (auto written = files::write_durably(paths::settings_file(), *options->settings); !written) {
      give_up(written.error());
    }
  }

  app::Context context = app::inner();
  // fakes, handle, backend, log and server all live in main's scope for the whole run, because the
  // handlers capture them by reference.
  Fakes fakes;
  fakes.windows->put("main", fakes.main_window);
  // Set before handle is built, so handle copies the real trash rather than a null pointer.
  fakes.trash = std::make_shared<platform::FakeTrash>(options->root / "trash");
  platform::AppHandle handle{
      .windows = fakes.windows,
      .notifier = fakes.notifier,
      .trash = fakes.trash,
      .clipboard = fakes.clipboard,
      .opener = fakes.opener,
      .file_icon = fakes.file_icon,
      .settings = std::make_shared<settings::SettingsFile>(paths::settings_file()),
      .tray = fakes.tray,
      .login_items = fakes.login_items,
      .process = fakes.process,
      .settings_opener = fakes.settings_opener,
  };
  // Start-up as the window's set-up hook runs it: the queue, then the desktop.
  auto queue = app::create_queue(handle);
  if (!queue) give_up(queue.error());
  threads::Group background;
  if (auto desktop = desktop_setup::setup(handle, background); !desktop) give_up(desktop.error());
  app::PageBackend backend(*queue, handle, std::make_shared<app::Runtime>(), fakes.page_ports());
  CommandLog log;

  httplib::Server server;
  // httplib calls this to create its task queue, so the server uses kConnectionThreads threads
  // instead of its default.
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  // Only the token is known yet. host and origin are filled in after binding and before listening,
  // and the pre-routing handler reads expected by reference, so it sees the final values.
  ui_host::Expected expected{.token = random_token()};
  // Runs before routing on every request, so a refused request never reaches a command, control or
  // file handler and gets 403 with the refusal text.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    ui_host::Incoming incoming{
        .method = req.method,
        .path = req.path,
        .host = header(req, "Host"),
        .origin = header(req, "Origin"),
        .token = header(req, std::string(ui_host::kTokenHeader).c_str()),
    };
    if (auto refused = ui_host::refusal(incoming, expected)) {
      answer_text(res, 403, *refused);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Commands are routed for POST only; a GET to a command path is refused by the gate before
  // routing.
  server.Post(R"(/__ipc/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    serve_command(backend, log, req, res);
  });
  add_controls(server, fakes, log, api.get());
  const std::vector<std::string> roots = config::asset_roots();
  server.Get(std::string(ui_host::kAssetPrefix) + "/.*",
             [&](const httplib::Request& req, httplib::Response& res) {
               serve_asset(roots, expected.origin, req, res);
             });
  auto files = [&](const httplib::Request& req, httplib::Response& res) {
    serve_file(context, req, res);
  };
  // Registered last as catch-alls, so the interface files answer any GET or POST path that no
  // earlier route matched.
  server.Get(".*", files);
  server.Post(".*", files);

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) give_up("cannot listen on 127.0.0.1");
  expected.host = "127.0.0.1:" + std::to_string(port);
  expected.origin = "http://" + expected.host;
  // Media elements load through the loopback media server, as in the window.
  auto media = platform::MediaServer::start(roots, expected.origin);
  // If the media server did not start, media_base stays empty and is reported as null.
  const std::string media_base = media ? (*media)->base() : std::string();
  const std::string files_script = platform::asset_scope::file_bases_script(
      expected.origin + std::string(ui_host::kAssetPrefix), media_base, config::website_origin());
  // This line is the readiness signal. It is printed after the socket is bound and before
  // listen_after_bind, and std::endl flushes it so the parent can read it at once.
  std::cout << Json{{"port", port},
                    {"origin", expected.origin},
                    {"token", expected.token},
                    {"tokenHeader", ui_host::kTokenHeader},
                    {"root", options->root.string()},
                    {"home", (options->root / "home").string()},
                    {"settingsFile", paths::settings_file().string()},
                    {"dataDir", paths::data_dir().string()},
                    {"apiBase", api ? Json(api->base()) : Json()},
                    {"mediaBase", media_base.empty() ? Json() : Json(media_base)},
                    {"filesScript", files_script}}
                   .dump()
            << std::endl;
  // Blocks serving requests until the process ends; the parent's death delivers SIGTERM through
  // the prctl call at the top of main.
  server.listen_after_bind();
  return 0;
}
