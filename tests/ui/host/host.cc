// The interface test host: serves the built interface files and the real
// command table over loopback HTTP, so a browser can drive the real back end
// (job queue, SQLite store, settings file) in a temporary home. The desktop
// parts that need GTK are replaced by fakes the tests steer through
// /__test/ control requests.
//
//   mivra_ui_host --root DIR [--settings JSON]
//
// Prints one JSON line on stdout once it listens: port, origin, token and the
// folders it uses. Ends with its parent.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/dispatcher.h"
#include "platform/app_handle.h"
#include "platform/app_scheme.h"
#include "store/base/files.h"
#include "store/base/paths.h"
#include "tests/ui/host/gate.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kConnectionThreads = 32;
// A command that never answers is a fault of its own; the page sees it as one.
constexpr auto kCommandWait = std::chrono::seconds(120);

struct Options {
  fs::path root;
  std::optional<std::string> settings;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    if (name == "--root") {
      options.root = argv[i + 1];
    } else if (name == "--settings") {
      options.settings = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty() || !options.root.is_absolute()) return std::nullopt;
  return options;
}

// Every data folder moves with HOME and XDG_*; outside services point at a
// loopback port where nothing answers unless the test says otherwise.
void enter_home(const fs::path& root) {
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", "home"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_CONFIG_HOME", "config"},
      {"TMPDIR", "tmp"},
  };
  for (auto [variable, folder] : folders) {
    fs::create_directories(root / folder);
    ::setenv(variable, (root / folder).c_str(), 1);
  }
  for (const char* variable : {"MIVRA_API_BASE", "MIVRA_ANALYTICS_BASE", "MIVRA_THUMBNAIL_BASE"}) {
    ::setenv(variable, "https://127.0.0.1:9", 0);
  }
}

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

Json parsed_or_text(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(text) : value;
}

// What the page asked of the back end, in the order the answers left.
class CommandLog {
 public:
  void add(const std::string& name, const std::string& arguments, int status,
           const std::string& answer) {
    std::lock_guard lock(mutex_);
    entries_.push_back({{"name", name},
                        {"args", arguments.empty() ? Json::object() : parsed_or_text(arguments)},
                        {"status", status},
                        {"answer", status == 200 ? parsed_or_text(answer) : Json(answer)}});
  }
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
struct Fakes {
  std::shared_ptr<platform::FakeWindows> windows = std::make_shared<platform::FakeWindows>();
  std::shared_ptr<platform::FakeMainWindow> main_window =
      std::make_shared<platform::FakeMainWindow>();
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<platform::FakeTrash> trash;
};

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, const Json& value) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The request path as sent, still percent-encoded (httplib decodes `path`).
std::string raw_path(const httplib::Request& req) {
  std::string target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  auto found = req.headers.find(name);
  if (found == req.headers.end()) return std::nullopt;
  return std::string_view(found->second);
}

void serve_command(const app::Dispatcher& dispatcher, CommandLog& log, const httplib::Request& req,
                   httplib::Response& res) {
  std::string name = platform::app_scheme::percent_decode(
      std::string_view(raw_path(req)).substr(ui_host::kCommandPrefix.size()));
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  app::Call call{name, req.body, [promise](Result<std::string> outcome) {
                   promise->set_value(std::move(outcome));
                 }};
  Result<std::string> outcome;
  if (!dispatcher.dispatch(call)) {
    outcome = fail(app::command_not_found(name));
  } else if (future.wait_for(kCommandWait) != std::future_status::ready) {
    outcome = fail("Command " + name + " did not answer");
  } else {
    outcome = future.get();
  }
  int status = outcome ? 200 : 400;
  log.add(name, req.body, status, outcome ? *outcome : outcome.error());
  if (outcome) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(*outcome, "application/json");
  } else {
    answer_text(res, 400, outcome.error());
  }
}

// {"authorization": true | false | {"error": text}}
void steer_notifier(Fakes& fakes, const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("authorization")) {
    answer_text(res, 400, "Expected {\"authorization\": true | false | {\"error\": text}}");
    return;
  }
  const Json& wanted = body["authorization"];
  if (wanted.is_boolean()) {
    fakes.notifier->set_authorization(wanted.get<bool>());
  } else if (wanted.is_object() && wanted.value("error", Json()).is_string()) {
    fakes.notifier->set_authorization(fail(wanted["error"].get<std::string>()));
  } else {
    answer_text(res, 400, "authorization must be true, false or {\"error\": text}");
    return;
  }
  answer_json(res, Json::object());
}

Json notifications(const Fakes& fakes) {
  Json posted = Json::array();
  for (const auto& note : fakes.notifier->posted()) {
    posted.push_back({{"title", note.title}, {"body", note.body}, {"sound", note.sound}});
  }
  return posted;
}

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

[[noreturn]] void give_up(const std::string& text) {
  std::cout << Json{{"error", text}}.dump() << std::endl;
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // A host left behind by a killed test run would serve forever.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  auto options = read_options(argc, argv);
  if (!options) give_up("usage: mivra_ui_host --root ABSOLUTE_DIR [--settings JSON]");
  enter_home(options->root);
  if (options->settings) {
    fs::create_directories(paths::settings_file().parent_path());
    if (auto written = files::write_durably(paths::settings_file(), *options->settings); !written) {
      give_up(written.error());
    }
  }

  app::Context context = app::inner();
  Fakes fakes;
  fakes.windows->put("main", fakes.main_window);
  fakes.trash = std::make_shared<platform::FakeTrash>(options->root / "trash");
  platform::AppHandle handle{
      .windows = fakes.windows,
      .notifier = fakes.notifier,
      .trash = fakes.trash,
      .settings_file = paths::settings_file(),
  };
  auto queue = jobs::JobQueue::create(handle);
  if (!queue) give_up(queue.error());
  app::Dispatcher dispatcher(app::command_table(), app::Services{*queue, handle},
                             std::make_shared<app::Runtime>());
  CommandLog log;

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  ui_host::Expected expected{.token = random_token()};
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
  server.Post(R"(/__ipc/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    serve_command(dispatcher, log, req, res);
  });
  server.Get("/__test/commands", [&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, log.entries());
  });
  server.Post("/__test/notifier", [&](const httplib::Request& req, httplib::Response& res) {
    steer_notifier(fakes, req, res);
  });
  server.Get("/__test/notifications", [&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, notifications(fakes));
  });
  server.Get("/__test/trash", [&](const httplib::Request&, httplib::Response& res) {
    Json moved = Json::array();
    for (const auto& path : fakes.trash->moved()) moved.push_back(path.string());
    answer_json(res, moved);
  });
  server.Get(R"(/__test/.*)", [](const httplib::Request&, httplib::Response& res) {
    answer_text(res, 404, "No such control");
  });
  auto files = [&](const httplib::Request& req, httplib::Response& res) {
    serve_file(context, req, res);
  };
  server.Get(".*", files);
  server.Post(".*", files);

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) give_up("cannot listen on 127.0.0.1");
  expected.host = "127.0.0.1:" + std::to_string(port);
  expected.origin = "http://" + expected.host;
  std::cout << Json{{"port", port},
                    {"origin", expected.origin},
                    {"token", expected.token},
                    {"tokenHeader", ui_host::kTokenHeader},
                    {"root", options->root.string()},
                    {"home", (options->root / "home").string()},
                    {"settingsFile", paths::settings_file().string()},
                    {"dataDir", paths::data_dir().string()}}
                   .dump()
            << std::endl;
  server.listen_after_bind();
  return 0;
}
