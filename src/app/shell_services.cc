/*
 * Routes the page's service calls, named service.operation, to handlers after a permission check
 * and argument parsing. A shared State holds numbered resources (open settings stores, update
 * releases and downloaded packages) that later calls name by rid. It also holds drag-and-drop
 * listeners, whose events queue until the page polls with a held request. Handlers either answer
 * at once through a Result turned into text, or keep the Responder and answer later from a
 * callback or the blocking runner.
 */
#include "app/shell_services.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <variant>

#include "config/permissions.h"
#include "store/base/base64.h"
#include "store/settings.h"

namespace app {

namespace {

constexpr std::string_view kSettingsFileName = "settings.json";
constexpr std::string_view kDropEvent = "drag-drop";
constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";
// The fixed bytes every PNG file begins with; a decoded drag image must start with them.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// Drag events the page has not fetched yet; "over" events coalesce, so only a
// page that stopped listening without saying so fills this.
constexpr std::size_t kMaxQueuedDrops = 256;
// The wait updater.check uses when the page gives no timeout.
constexpr std::chrono::milliseconds kDefaultCheckTimeout{30'000};

// Keys the page never needs: the installation's secret and its id.
bool hidden_key(std::string_view key) {
  return key == settings::kInstallationToken || key == settings::kInstallationId;
}

// An open settings store, and whether each change made through this handle is saved at once.
struct StoreHandle {
  std::shared_ptr<settings::SettingsStore> store;
  bool auto_save = false;
};
using ReleaseHandle = std::shared_ptr<platform::UpdateRelease>;
using PackageHandle = std::shared_ptr<platform::UpdatePackage>;
using Resource = std::variant<StoreHandle, ReleaseHandle, PackageHandle>;

// Per listener: the events not yet delivered, and the page's held request, if any, which the next
// event answers.
struct Listener {
  std::deque<platform::DropEvent> queued;
  Responder waiting;
};

// Accepts any node unchanged, so args.record yields the raw JSON for the caller to inspect.
json::Read<json::Node> any_value(const json::Node& node) {
  return node;
}

const char* drop_type(platform::DropEvent::Type type) {
  switch (type) {
    case platform::DropEvent::Type::Enter:
      return "enter";
    case platform::DropEvent::Type::Over:
      return "over";
    case platform::DropEvent::Type::Drop:
      return "drop";
    case platform::DropEvent::Type::Leave:
      return "leave";
  }
  // Unreachable for the four listed types; it gives out-of-range enum values a result.
  return "over";
}

json::Ordered drop_json(const platform::DropEvent& event) {
  json::Ordered out;
  out["type"] = drop_type(event.type);
  out["position"] = json::Ordered{{"x", event.x}, {"y", event.y}};
  out["paths"] = json::Ordered::array();
  for (const auto& path : event.paths) out["paths"].push_back(path);
  return out;
}

std::string unknown_resource(std::uint64_t rid) {
  return "Resource " + std::to_string(rid) + " is no longer available";
}

std::string not_available(std::string_view name) {
  return std::string(name) + " is not available";
}

// The list of texts under `key`.
Result<std::vector<std::string>> text_list(const Args& args, std::string_view key) {
  // A single string counts as a one-item list. For example, "a.png" gives ["a.png"], while ["a",
  // 1] fails on its second item.
  auto node = args.record<json::Node>(key, &any_value);
  if (!node) return fail(node.error());
  std::vector<std::string> out;
  if (node->is_string()) {
    out.push_back(node->text);
    return out;
  }
  if (!node->is_array()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + args.command() +
                "`: " + json::invalid_type(*node, "a list of texts").text());
  }
  for (const auto& item : node->items) {
    auto text = json::read_string(item);
    if (!text) {
      return fail("invalid args `" + std::string(key) + "` for command `" + args.command() +
                  "`: " + text.error().text());
    }
    out.push_back(std::move(*text));
  }
  return out;
}

// The options sit under "options" or, as the page's own client sends them, in
// the arguments object itself.
Result<platform::OpenDialogOptions> dialog_options(const Args& args, std::string_view text) {
  platform::OpenDialogOptions options;
  auto invalid = [&args](std::string_view reason) {
    return fail("invalid args `options` for command `" + args.command() +
                "`: " + std::string(reason));
  };
  // An empty argument text parses as an empty object, which has no options key and so is itself
  // read as the options map.
  auto whole = json::parse(text.empty() ? std::string_view("{}") : text);
  if (!whole) return invalid(whole.error());
  const json::Node* node = whole->find("options");
  // Without an options key the argument object itself is read; its other keys, such as rid-like
  // fields, are skipped as unknown below.
  if (!node) node = &*whole;
  if (node->is_null()) return options;  // no options: one file
  if (!node->is_object()) return invalid(json::invalid_type(*node, "a map").text());
  for (const auto& member : node->members) {
    const json::Node& value = member.value;
    // Null members keep their defaults, and keys not listed here are ignored.
    if (value.is_null()) continue;
    if (member.key == "directory" || member.key == "multiple") {
      auto flag = json::read_bool(value);
      if (!flag) return invalid(flag.error().text());
      (member.key == "directory" ? options.directory : options.multiple) = *flag;
    } else if (member.key == "title" || member.key == "defaultPath") {
      auto text = json::read_string(value);
      if (!text) return invalid(text.error().text());
      if (member.key == "title") {
        options.title = std::move(*text);
      } else {
        options.default_path = std::move(*text);
      }
    } else if (member.key == "filters") {
      if (!value.is_array()) return invalid(json::invalid_type(value, "a list of filters").text());
      for (const auto& item : value.items) {
        platform::FileFilter filter;
        // A filter must be an object with a string name and an array of string extensions; any
        // other shape fails the whole call.
        const json::Node* name = item.is_object() ? item.find("name") : nullptr;
        const json::Node* extensions = item.is_object() ? item.find("extensions") : nullptr;
        if (!name || !name->is_string() || !extensions || !extensions->is_array()) {
          return invalid("a filter needs a name and a list of extensions");
        }
        filter.name = name->text;
        for (const auto& extension : extensions->items) {
          if (!extension.is_string())
            return invalid("a filter needs a name and a list of extensions");
          filter.extensions.push_back(extension.text);
        }
        options.filters.push_back(std::move(filter));
      }
    }
  }
  return options;
}

// The files of a drag: absolute paths of existing regular files.
Result<std::vector<std::filesystem::path>> drag_files(const std::vector<std::string>& items) {
  if (items.empty()) return fail(std::string("Choose at least one file to drag"));
  std::vector<std::filesystem::path> files;
  for (const auto& item : items) {
    std::filesystem::path path(item);
    std::error_code ec;
    // Relative paths are refused before the file system is touched. The error_code overload makes
    // an unreadable path count as not a file instead of throwing.
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, ec)) {
      return fail("Cannot drag " + item + ": it is not an existing file");
    }
    files.push_back(std::move(path));
  }
  return files;
}

Result<std::string> drag_icon(const Args& args) {
  auto image = args.text("image");
  if (!image) return fail(image.error());
  std::optional<std::string> png;
  // A text without the data prefix, one that fails to decode, or bytes without the PNG signature
  // all end in the same error.
  if (image->starts_with(kPngDataPrefix)) {
    png = text::base64_decode(std::string_view(*image).substr(kPngDataPrefix.size()));
  }
  if (!png || !png->starts_with(kPngSignature)) {
    return fail("invalid args `image` for command `" + args.command() +
                "`: expected a PNG data address");
  }
  return std::move(*png);
}

}  // namespace

// Needs a dot with text on both sides: "store.get" passes, while ".get", "store." and "store"
// fail. handle splits at the first dot, so "a.b.c" is service a with operation b.c.
bool is_service_name(std::string_view name) {
  auto dot = name.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

struct ShellServices::State : std::enable_shared_from_this<State> {
  ServicePorts ports;
  std::mutex mutex;
  // Resource and listener ids come from this one counter, starting at 1, so while the state lives
  // no number is handed out twice.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Resource> resources;
  std::map<std::uint64_t, Listener> listeners;
  bool subscribed = false;

  std::uint64_t keep(Resource resource) {
    std::lock_guard lock(mutex);
    std::uint64_t rid = next_id++;
    resources.emplace(rid, std::move(resource));
    return rid;
  }

  // Copies the handle out under the lock, so the caller keeps the resource alive even if close()
  // removes it meanwhile. A rid of another kind fails like an unknown one.
  template <class T>
  Result<T> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto found = resources.find(rid);
    if (found == resources.end() || !std::holds_alternative<T>(found->second)) {
      return fail(unknown_resource(rid));
    }
    return std::get<T>(found->second);
  }

  // Uses the blocking runner when one is provided; otherwise the work, and its respond, run inline
  // before this returns.
  void blocking(std::function<void()> work) {
    if (ports.run_blocking) {
      ports.run_blocking(std::move(work));
    } else {
      work();
    }
  }

  // ---- settings store ----

  Result<json::Ordered> store(std::string_view operation, const Args& args) {
    // Operations outside this list fail before any argument is read.
    static constexpr std::string_view kServed[] = {"load", "get",     "set",    "has",  "delete",
                                                   "keys", "entries", "length", "save", "reload"};
    if (std::ranges::find(kServed, operation) == std::end(kServed)) {
      return fail(not_available("store." + std::string(operation)));
    }
    if (operation == "load") {
      auto path = args.text("path");
      if (!path) return fail(path.error());
      // Only this exact name opens; any other path, even one ending in this file name, is refused.
      if (*path != kSettingsFileName) {
        return fail("Only " + std::string(kSettingsFileName) + " can be opened");
      }
      bool auto_save = false;
      // A missing autoSave leaves saving off. true or a number such as 100 turns it on; false or a
      // string leaves it off.
      if (auto node = args.record<json::Node>("autoSave", &any_value)) {
        // true, or a delay in milliseconds: either way every change is saved.
        auto_save = node->kind == json::Node::Kind::Bool ? node->boolean
                                                         : node->kind == json::Node::Kind::Number;
      }
      auto opened = ports.settings->open();
      if (!opened) return fail(opened.error());
      // Each load gets its own rid, even for the same file name.
      return keep(StoreHandle{*opened, auto_save});
    }
    auto rid = args.integer("rid");
    if (!rid) return fail(rid.error());
    auto handle = find<StoreHandle>(*rid);
    if (!handle) return fail(handle.error());
    settings::SettingsStore& store = *handle->store;

    // Hidden keys are left out of all three answers, so length counts only the visible entries:
    // four entries, one of them the installation id, give 3.
    if (operation == "keys" || operation == "entries" || operation == "length") {
      json::Ordered out = json::Ordered::array();
      std::size_t count = 0;
      const json::Ordered entries = store.entries();
      for (const auto& [key, value] : entries.items()) {
        if (hidden_key(key)) continue;
        ++count;
        if (operation == "keys") out.push_back(key);
        if (operation == "entries") out.push_back(json::Ordered::array({key, value}));
      }
      if (operation == "length") return count;
      return out;
    }
    if (operation == "save") {
      if (auto saved = store.save(); !saved) return fail(saved.error());
      return nullptr;
    }
    if (operation == "reload") {
      if (auto reloaded = store.reload(); !reloaded) return fail(reloaded.error());
      return nullptr;
    }

    auto key = args.text("key");
    if (!key) return fail(key.error());
    const bool hidden = hidden_key(*key);
    if (operation == "get") {
      // A hidden key reads as missing, exactly like an absent one, and has answers false for it.
      if (hidden) return nullptr;
      auto value = store.get(*key);
      return value ? json::Ordered(*value) : json::Ordered(nullptr);
    }
    if (operation == "has") return !hidden && store.get(*key).has_value();
    // Writes to hidden keys fail outright rather than being ignored.
    if (hidden) return fail("The setting " + *key + " cannot be changed here");
    if (operation == "set") {
      auto value = args.record<json::Node>("value", &any_value);
      if (!value) return fail(value.error());
      store.set(*key, json::to_value(*value));
    } else {
      // Deleting an absent key answers false and skips the auto-save.
      if (!store.get(*key)) return false;
      store.remove(*key);
    }
    // Runs after a set or a real delete. If the save fails, the caller gets the error even though
    // set or remove has already run.
    if (handle->auto_save) {
      if (auto saved = store.save(); !saved) return fail(saved.error());
    }
    if (operation == "delete") return true;
    return nullptr;
  }

  // ---- drag-and-drop events ----

  void on_drop(const platform::DropEvent& event) {
    // Responders are gathered under the lock and called after it is released, so a respond that
    // calls back into State cannot deadlock on the mutex.
    std::vector<std::pair<Responder, json::Ordered>> answers;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, listener] : listeners) {
        auto& queue = listener.queued;
        // Consecutive Over events collapse into the latest one. Other events are appended, and the
        // oldest is dropped once 256 are queued.
        if (event.type == platform::DropEvent::Type::Over && !queue.empty() &&
            queue.back().type == platform::DropEvent::Type::Over) {
          queue.back() = event;
        } else {
          if (queue.size() >= kMaxQueuedDrops) queue.pop_front();
          queue.push_back(event);
        }
        // A listener with a held request is answered at once with everything queued, this event
        // included.
        if (listener.waiting) answers.emplace_back(take(listener));
      }
    }
    for (auto& [respond, events] : answers) respond(json::write_text(events));
  }

  // The queued events for the held request; called with the lock held.
  static std::pair<Responder, json::Ordered> take(Listener& listener) {
    json::Ordered events = json::Ordered::array();
    for (const auto& event : listener.queued) events.push_back(drop_json(event));
    listener.queued.clear();
    // Clears the held request so it is answered only once.
    return {std::exchange(listener.waiting, nullptr), std::move(events)};
  }

  void event(std::string_view operation, const Args& args, Responder respond) {
    auto name = args.text("event");
    if (!name) return respond(fail(name.error()));
    if (*name != kDropEvent) return respond(fail("Unknown event " + *name));
    if (!ports.drops) return respond(fail(not_available("event." + std::string(operation))));
    auto listener = args.record<json::Node>("listener", &any_value);
    std::optional<std::uint64_t> id;
    // A missing or null listener means no id, and listen then creates a new listener.
    if (listener && !listener->is_null()) {
      auto read = args.integer("listener");
      if (!read) return respond(fail(read.error()));
      id = *read;
    }

    if (operation == "listen" && !id) {
      bool subscribe = false;
      std::uint64_t created;
      {
        std::lock_guard lock(mutex);
        created = next_id++;
        listeners.emplace(created, Listener{});
        // Only the first listener subscribes to the drop source. subscribed stays true after every
        // listener has gone, and on_drop then finds no listener to queue for.
        subscribe = !std::exchange(subscribed, true);
      }
      if (subscribe) {
        // The callback holds State weakly, so the subscription does not keep it alive; once State
        // is gone, events are ignored.
        std::weak_ptr<State> weak = weak_from_this();
        ports.drops->subscribe([weak](const platform::DropEvent& event) {
          if (auto self = weak.lock()) self->on_drop(event);
        });
      }
      return respond(json::write_text(json::Ordered(created)));
    }
    // For unlisten without an id, this answers with the integer reader's error for the listener
    // argument.
    if (!id) return respond(fail(args.integer("listener").error()));

    // A listen with an existing id is a poll: it becomes the held request and is answered now if
    // events are queued, or else when the next event arrives.
    Responder earlier;
    std::optional<std::pair<Responder, json::Ordered>> ready;
    {
      std::lock_guard lock(mutex);
      auto found = listeners.find(*id);
      if (found == listeners.end()) {
        // Unlistening an unknown id answers null, so unlisten can be repeated.
        if (operation == "unlisten") return respond(json::write_text(nullptr));
        return respond(fail("Listener " + std::to_string(*id) + " is not listening"));
      }
      // Only one request is held per listener, so a newer listen or an unlisten displaces the
      // older one.
      earlier = std::exchange(found->second.waiting, nullptr);
      if (operation == "unlisten") {
        listeners.erase(found);
      } else {
        found->second.waiting = respond;
        if (!found->second.queued.empty()) ready = take(found->second);
      }
    }
    // A request held before this one ends empty (listening) or with null (unlistened).
    if (earlier) {
      earlier(json::write_text(operation == "unlisten" ? json::Ordered(nullptr)
                                                       : json::Ordered::array()));
    }
    if (operation == "unlisten") return respond(json::write_text(nullptr));
    if (ready) ready->first(json::write_text(ready->second));
  }

  // ---- updates ----

  void updater(std::string_view operation, const Args& args, Responder respond) {
    if (!ports.updater ||
        (operation != "check" && operation != "download" && operation != "install")) {
      return respond(fail(not_available("updater." + std::string(operation))));
    }
    // The blocking tasks hold State strongly, so it outlives them even if ShellServices ends
    // first.
    auto self = shared_from_this();
    if (operation == "check") {
      std::chrono::milliseconds timeout = kDefaultCheckTimeout;
      if (auto node = args.record<json::Node>("timeout", &any_value); node && !node->is_null()) {
        auto ms = args.integer("timeout");
        if (!ms) return respond(fail(ms.error()));
        // Caps the page's timeout at an hour: 7,200,000 ms becomes 3,600,000.
        timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 3'600'000));
      }
      return blocking([self, timeout, respond] {
        auto found = self->ports.updater->check(timeout);
        if (!found) return respond(fail(found.error()));
        // No update found answers null and keeps nothing.
        if (!*found) return respond(json::write_text(nullptr));
        // The release is kept as a resource; download and install name it by the rid answered
        // here.
        auto release = std::make_shared<platform::UpdateRelease>(std::move(**found));
        json::Ordered out;
        out["rid"] = self->keep(release);
        out["currentVersion"] = release->current_version;
        out["version"] = release->version;
        out["date"] = release->date;
        out["body"] = release->body;
        out["rawJson"] = release->raw_json;
        respond(json::write_text(out));
      });
    }
    auto rid = args.integer("rid");
    if (!rid) return respond(fail(rid.error()));
    auto release = find<ReleaseHandle>(*rid);
    if (!release) return respond(fail(release.error()));
    if (operation == "download") {
      return blocking([self, release = *release, respond] {
        auto package = self->ports.updater->download(*release);
        if (!package) return respond(fail(package.error()));
        // The downloaded package becomes its own resource, and install takes its rid as bytesRid.
        respond(json::write_text(json::Ordered(self->keep(*package))));
      });
    }
    if (operation == "install") {
      auto bytes = args.integer("bytesRid");
      if (!bytes) return respond(fail(bytes.error()));
      auto package = find<PackageHandle>(*bytes);
      if (!package) return respond(fail(package.error()));
      // Both rids are checked before the task is queued, so a closed or wrong-kind rid fails
      // without touching the updater.
      return blocking([self, release = *release, package = *package, respond] {
        auto installed = self->ports.updater->install(*release, *package);
        if (!installed) return respond(fail(installed.error()));
        respond(json::write_text(nullptr));
      });
    }
  }

  // Closing the same rid twice fails the second time with the unknown-resource message.
  Result<json::Ordered> close(const Args& args) {
    auto rid = args.integer("rid");
    if (!rid) return fail(rid.error());
    Resource released;  // dropped after the lock: a package removes its file
    std::lock_guard lock(mutex);
    auto found = resources.find(*rid);
    if (found == resources.end()) return fail(unknown_resource(*rid));
    released = std::move(found->second);
    resources.erase(found);
    return nullptr;
  }

  // ---- the rest ----

  void drag(const Args& args, Responder respond) {
    if (!ports.gestures) return respond(fail(not_available("drag.start_drag")));
    auto items = text_list(args, "item");
    if (!items) return respond(fail(items.error()));
    auto files = drag_files(*items);
    if (!files) return respond(fail(files.error()));
    auto icon = drag_icon(args);
    if (!icon) return respond(fail(icon.error()));
    // The answer comes later, from the gesture callback, as the JSON string "Dropped" or
    // "Cancelled".
    ports.gestures->start_drag(
        std::move(*files), std::move(*icon), [respond](Result<platform::DragOutcome> outcome) {
          if (!outcome) return respond(fail(outcome.error()));
          respond(json::write_text(
              json::Ordered(*outcome == platform::DragOutcome::Dropped ? "Dropped" : "Cancelled")));
        });
  }

  void dialog(const Args& args, std::string_view text, Responder respond) {
    if (!ports.dialog) return respond(fail(not_available("dialog.open")));
    // Options are read from the raw argument text rather than the parsed args, because they may
    // sit at the top level.
    auto options = dialog_options(args, text);
    if (!options) return respond(fail(options.error()));
    bool multiple = options->multiple;
    ports.dialog->open(*options,
                       [respond, multiple](std::optional<std::vector<std::string>> chosen) {
                         // A cancelled dialog or an empty choice answers null. A single-file
                         // dialog answers its first path as a string, and a multiple one answers
                         // an array.
                         if (!chosen || chosen->empty()) return respond(json::write_text(nullptr));
                         if (!multiple)
                           return respond(json::write_text(json::Ordered(chosen->front())));
                         json::Ordered out = json::Ordered::array();
                         for (auto& path : *chosen) out.push_back(std::move(path));
                         respond(json::write_text(out));
                       });
  }

  Result<json::Ordered> window(std::string_view operation) {
    if (!ports.gestures) return fail(not_available("window." + std::string(operation)));
    // Any operation other than start_dragging toggles maximize; handle passes only these two.
    Status done = operation == "start_dragging" ? ports.gestures->start_window_drag()
                                                : ports.gestures->toggle_maximize();
    if (!done) return fail(done.error());
    return nullptr;
  }
};

ShellServices::ShellServices(ServicePorts ports) : state_(std::make_shared<State>()) {
  state_->ports = std::move(ports);
}

ShellServices::~ShellServices() = default;

void ShellServices::handle(ServiceCall call) {
  // Computed before validation, but used only after is_service_name has ensured that a dot exists.
  auto dot = call.name.find('.');
  if (!is_service_name(call.name)) {
    call.respond(fail(command_not_found(call.name)));
    return;
  }
  const std::string service = call.name.substr(0, dot);
  const std::string operation = call.name.substr(dot + 1);
  // Nothing runs, not even argument reading, for a call the table does not grant.
  if (!config::permitted(call.window_label, call.own_content, service, operation)) {
    call.refuse("Mivra's page may not call " + call.name);
    return;
  }
  // Argument errors answer through respond, while permission refusals go through refuse instead.
  auto args = read_args(call.name, call.arguments);
  if (!args) {
    call.respond(fail(args.error()));
    return;
  }
  Responder respond = call.respond;
  // answer adapts the synchronous handlers, while the asynchronous ones receive respond itself.
  auto answer = [&respond](Result<json::Ordered> result) {
    if (!result) return respond(fail(result.error()));
    respond(json::write_text(*result));
  };
  if (service == "store") return answer(state_->store(operation, *args));
  if (service == "dialog" && operation == "open")
    return state_->dialog(*args, call.arguments, respond);
  if (service == "drag" && operation == "start_drag") return state_->drag(*args, respond);
  if (service == "window" &&
      (operation == "start_dragging" || operation == "internal_toggle_maximize")) {
    return answer(state_->window(operation));
  }
  if (service == "event" && (operation == "listen" || operation == "unlisten")) {
    return state_->event(operation, *args, respond);
  }
  if (service == "updater") return state_->updater(operation, *args, respond);
  if (service == "resources" && operation == "close") return answer(state_->close(*args));
  // Reached by any service and operation pair not matched above, including an unknown service, and
  // answers that it is not available.
  respond(fail(not_available(call.name)));
}

}  // namespace app
