/*
 * Reads command arguments and dispatches commands. read_args turns a call's text into an Args over
 * one JSON object, and each Args reader looks up a key and frames any failure with the key and
 * command name. The Dispatcher builds one call limit per bounded command at construction. For each
 * call it finds the command by name, admits the call through its limit if it has one, and runs
 * execute either inline or on the pool chosen by the command's kind. execute answers through the
 * responder exactly once, even when the body throws.
 */
#include "app/dispatcher.h"

#include <exception>

#include "store/base/utf8.h"

namespace app {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Args::Args(json::Node object, std::string command)
    : object_(std::move(object)), command_(std::move(command)) {}

const json::Node* Args::required(std::string_view key) const {
  // A null result means the key is absent; each caller decides whether that is an error.
  return object_.find(key);
}

std::string Args::missing(std::string_view key) const {
  // The missing-key text is framed through invalid. For example, key "path" missing from command
  // "x" reads: invalid args `path` for command `x`: command x missing required key path.
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

Result<std::uint64_t> Args::integer(std::string_view key) const {
  const json::Node* value = required(key);
  if (!value) return fail(missing(key));
  auto read = json::read_u64(*value);
  if (!read) return fail(invalid(key, read.error().text()));
  return *read;
}

Result<std::string> Args::text(std::string_view key) const {
  const json::Node* value = required(key);
  if (!value) return fail(missing(key));
  auto read = json::read_string(*value);
  if (!read) return fail(invalid(key, read.error().text()));
  return std::move(*read);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const json::Node* value = required(key);
  // Unlike the other readers, an absent key and a null value both give none. A present value that
  // is not a string is still an error.
  if (!value || value->is_null()) return std::optional<std::string>{};
  auto read = json::read_string(*value);
  if (!read) return fail(invalid(key, read.error().text()));
  return std::optional<std::string>(std::move(*read));
}

Result<bool> Args::boolean(std::string_view key) const {
  const json::Node* value = required(key);
  if (!value) return fail(missing(key));
  auto read = json::read_bool(*value);
  if (!read) return fail(invalid(key, read.error().text()));
  return *read;
}

Result<Args> read_args(std::string_view command, std::string_view text) {
  // Empty or whitespace-only text reads as an empty object, so commands with no required keys can
  // be called without arguments.
  if (text::trim(text).empty()) {
    json::Node empty;
    empty.kind = json::Node::Kind::Object;
    return Args(std::move(empty), std::string(command));
  }
  auto parsed = json::parse(text);
  if (!parsed) {
    return fail("invalid args for command `" + std::string(command) + "`: " + parsed.error());
  }
  // Valid JSON that is not an object, such as an array or a number, is refused here.
  if (!parsed->is_object()) {
    return fail("invalid args for command `" + std::string(command) +
                "`: " + json::invalid_type(*parsed, "a map").text());
  }
  return Args(std::move(*parsed), std::string(command));
}

const telemetry::Context& SupportContext::get(
    const std::shared_ptr<settings::SettingsFile>& settings) {
  // call_once lets only the first caller build the context; later and concurrent callers get the
  // same one. The settings argument matters only on that first call.
  std::call_once(once_, [&] {
    context_ = telemetry::make_context(settings);
    // Both the API and analytics clients take the same halt, so their requests end when it is
    // halted.
    context_->api.halt = halt_;
    context_->analytics.halt = halt_;
  });
  return *context_;
}

Dispatcher::Dispatcher(std::vector<Command> table, Services services,
                       std::shared_ptr<Runtime> runtime)
    : table_(std::move(table)), services_(std::move(services)), runtime_(std::move(runtime)) {
  for (const Command& command : table_) {
    // limits_ runs parallel to table_ by index. Its entry is null where max_in_flight is 0, which
    // means the command has no bound.
    limits_.push_back(command.max_in_flight == 0
                          ? nullptr
                          : std::make_shared<CallLimit>(command.max_in_flight, command.name));
  }
}

namespace {

// Reads the arguments, runs the body and answers; a body that throws answers
// its command's own text.
void execute(const Command& command, const Services& services, const std::string& arguments,
             const Responder& respond) {
  Result<std::string> answer;
  try {
    auto args = read_args(command.name, arguments);
    if (!args) {
      answer = fail(args.error());
    } else if (command.text_body) {
      answer = command.text_body(*args, services);
    } else if (auto result = command.body(*args, services)) {
      answer = json::write_text(*result);
    } else {
      answer = fail(result.error());
    }
  } catch (const std::exception& error) {
    // A command's lost_text takes precedence over the exception's message. A throw that is not a
    // std::exception answers "task failed" when no lost_text is set.
    answer = fail(command.lost_text.empty() ? std::string(error.what()) : command.lost_text);
  } catch (...) {
    answer = fail(command.lost_text.empty() ? std::string("task failed") : command.lost_text);
  }
  respond(std::move(answer));
}

// Sync gives no pool, so dispatch runs those commands inline on the calling thread.
ThreadPool* lane(Runtime& runtime, Kind kind) {
  switch (kind) {
    case Kind::Sync:
      return nullptr;
    case Kind::Async:
      return &runtime.tasks;
    case Kind::AsyncBlocking:
      return &runtime.blocking;
    case Kind::Preview:
      return &runtime.previews;
    case Kind::Storyboard:
      return &runtime.storyboards;
    case Kind::Network:
      return &runtime.network;
  }
  // Reached only by a value outside the listed kinds, which then runs inline.
  return nullptr;
}

}  // namespace

bool Dispatcher::dispatch(Call& call) const {
  std::size_t index = 0;
  while (index < table_.size() && table_[index].name != call.name) ++index;
  if (index == table_.size()) return false;
  const Command* command = &table_[index];
  Responder respond = std::move(call.respond);
  // A refused call answers JSON null without running. Its limit is not touched, since admit gave
  // no slot.
  if (const auto& limit = limits_[index]) {
    if (!limit->admit()) {
      respond(json::write_text(nullptr));
      return true;
    }
    // Wrapping the responder releases the slot exactly when the answer goes out, on whichever
    // thread answers.
    respond = [limit, respond = std::move(respond)](Result<std::string> answer) {
      limit->release();
      respond(std::move(answer));
    };
  }
  ThreadPool* pool = lane(*runtime_, command->kind);
  if (!pool) {
    execute(*command, services_, call.arguments, respond);
    return true;
  }
  // Services is copied into the task. `command` is a pointer into table_, so the dispatcher must
  // still exist when the task runs.
  pool->submit([command, services = services_, arguments = std::move(call.arguments),
                respond = std::move(respond)] { execute(*command, services, arguments, respond); });
  return true;
}

}  // namespace app
