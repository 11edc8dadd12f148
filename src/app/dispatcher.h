#pragma once
// The command dispatcher: finds a command of the table by its name, reads its
// arguments from one JSON object, runs it on the thread its kind asks for and
// answers exactly once, with the result as JSON text or one error text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.h"
#include "bridge/presence.h"
#include "jobs/job_queue.h"
#include "library/scan.h"
#include "platform/app_handle.h"
#include "preview/images.h"
#include "store/base/json.h"
#include "store/base/result.h"
#include "telemetry/context.h"

namespace app {

// Answers one call: the result as JSON text, or an error text. Any thread.
using Responder = std::function<void(Result<std::string>)>;

struct Call {
  std::string name;
  std::string arguments;  // JSON text of one object; empty reads as {}
  Responder respond;
};

// "Command {name} not found"
std::string command_not_found(std::string_view name);

// Reads the arguments of one command; every failure is already framed as
// "invalid args `{key}` for command `{name}`: {reason}".
class Args {
 public:
  Args(json::Node object, std::string command);

  Result<std::uint64_t> integer(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  // Absent or null reads as none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // A record read by its own reader.
  template <class T>
  Result<T> record(std::string_view key, json::Read<T> (*reader)(const json::Node&)) const {
    const json::Node* value = required(key);
    if (!value) return fail(missing(key));
    json::Read<T> read = reader(*value);
    if (!read) return fail(invalid(key, read.error().text()));
    return std::move(*read);
  }

  const std::string& command() const { return command_; }

 private:
  const json::Node* required(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  json::Node object_;
  std::string command_;
};

// Parses a call's argument text into a reader; a body that is not one JSON
// object is refused.
Result<Args> read_args(std::string_view command, std::string_view text);

// The product API client context of the support and report commands, made
// on first use, so the support chat keeps one connection for the life of the
// application. Its requests end once `halt` is halted (the application quits).
class SupportContext {
 public:
  explicit SupportContext(std::shared_ptr<const net::Halt> halt = nullptr)
      : halt_(std::move(halt)) {}

  const telemetry::Context& get(const std::shared_ptr<settings::SettingsFile>& settings);

 private:
  std::shared_ptr<const net::Halt> halt_;
  std::once_flag once_;
  std::optional<telemetry::Context> context_;
};

// What a command body may reach besides its arguments.
struct Services {
  jobs::JobQueue queue;
  platform::AppHandle app;
  // The library's folder scans and its last snapshot answer.
  std::shared_ptr<library::LibraryScanCache> scans = std::make_shared<library::LibraryScanCache>();
  std::shared_ptr<SupportContext> support = std::make_shared<SupportContext>();
  // The preview cache's storyboards and drag images.
  std::shared_ptr<preview::CacheLocks> previews = std::make_shared<preview::CacheLocks>();
  // Ends the previews' tools when the lanes stop.
  std::shared_ptr<tool_runtime::Stop> tools = std::make_shared<tool_runtime::Stop>();
  // The extension's signs of life, as the bridge notes them.
  std::shared_ptr<const bridge::Presence> extension = std::make_shared<bridge::Presence>();
};

using CommandBody = std::function<Result<json::Ordered>(const Args&, const Services&)>;
// A body whose answer is JSON text made already (a kept answer is passed on
// as it is, not read and written again).
using TextBody = std::function<Result<std::string>(const Args&, const Services&)>;

enum class Kind {
  Sync,           // on the main thread, inside the dispatcher's call
  Async,          // a task on the runtime
  AsyncBlocking,  // its body on the runtime's blocking pool
  Preview,        // its body on the runtime's preview pool
  Storyboard,     // its body on the runtime's storyboard lane
  Network,        // waits on another service: on the runtime's network lane
};

struct Command {
  std::string name;
  Kind kind = Kind::Sync;
  CommandBody body;
  // Answer when the body ends without a result (it threw).
  std::string lost_text;
  // Set instead of `body` by a command that answers JSON text of its own.
  TextBody text_body;
  // Past this many calls in flight, a call answers null without running (0: no bound).
  std::size_t max_in_flight = 0;
};

class Dispatcher {
 public:
  Dispatcher(std::vector<Command> table, Services services, std::shared_ptr<Runtime> runtime);

  // False when no command has this name (byte for byte); the call is then
  // left unanswered and nothing runs.
  bool dispatch(Call& call) const;

 private:
  std::vector<Command> table_;
  // One per command of the table; none for an unbounded one.
  std::vector<std::shared_ptr<CallLimit>> limits_;
  Services services_;
  std::shared_ptr<Runtime> runtime_;
};

// Every command whose body exists, in the table's order.
std::vector<Command> command_table();

}  // namespace app
