#pragma once
// The shell services the page calls beside the commands, on the same path:
// POST .../__ipc/<service>.<operation> with one JSON object. Every call is
// checked against the permission table before anything runs; a refused call is
// answered 403 with a sentence, the others as commands are (JSON, or an error
// text).
//
//   store.load {path: "settings.json", autoSave}      -> rid
//   store.get {rid, key}                              -> value, null when absent
//   store.set {rid, key, value}                       -> null (saved when autoSave)
//   store.has / delete {rid, key}                     -> boolean
//   store.keys / entries / length {rid}               -> [key], [[key, value]], n
//   store.save / reload {rid}                         -> null
//   dialog.open {options: {directory, multiple, title, defaultPath,
//                          filters: [{name, extensions}]}}
//                                                     -> path, [path] (multiple), null
//   updater.check {timeout}  (milliseconds)           -> null or {rid, currentVersion,
//                                                        version, date, body, rawJson}
//   updater.download {rid}                            -> rid of the package
//   updater.install {rid, bytesRid}                   -> null
//   resources.close {rid}                             -> null
//   drag.start_drag {item: [path], image: "data:image/png;base64,..."}
//                                                     -> "Dropped" | "Cancelled"
//   window.start_dragging {} / window.internal_toggle_maximize {} -> null
//   event.listen {event: "drag-drop"}                 -> listener id
//   event.listen {event: "drag-drop", listener: id}   -> held until events come:
//       [{type: "enter"|"over"|"drop"|"leave", position: {x, y}, paths: [..]}],
//       null once unlistened
//   event.unlisten {event: "drag-drop", listener: id} -> null
//
// Other granted operations answer "{name} is not available".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "platform/drag_out.h"
#include "platform/file_dialog.h"
#include "platform/file_drops.h"
#include "platform/updater.h"
#include "store/settings.h"

namespace app {

// One call of a shell service, as the shell delivers it.
struct ServiceCall {
  std::string name;       // "<service>.<operation>"
  std::string arguments;  // JSON text of one object; empty reads as {}
  std::string window_label;
  bool own_content = false;  // sent by the application's own page
  Responder respond;
  std::function<void(std::string)> refuse;  // 403 with this text
};

// True for a call name of the form "<service>.<operation>".
bool is_service_name(std::string_view name);

// What the services reach outside themselves. The GTK-bound ones are ports so
// a test host can mount the same router with fakes; a missing port makes its
// operations "not available".
struct ServicePorts {
  std::shared_ptr<settings::SettingsFile> settings;
  std::shared_ptr<platform::FileDialog> dialog;
  std::shared_ptr<platform::ViewGestures> gestures;
  std::shared_ptr<platform::FileDrops> drops;
  std::shared_ptr<platform::Updater> updater;
  // Runs slow work (the updater's network and disk) off the main thread.
  std::function<void(std::function<void()>)> run_blocking;
};

class ShellServices {
 public:
  explicit ShellServices(ServicePorts ports);
  ~ShellServices();
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // Answers the call exactly once. Called on the main thread.
  void handle(ServiceCall call);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace app
