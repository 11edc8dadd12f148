/*
 * Posts job notifications without blocking the caller: notify checks the user's switch, decides
 * the sound from window focus, and hands the runner a task that asks for authorisation, posts, and
 * sends each failure to the log. ready_body builds the message text from the last name in a clip's
 * path.
 */
#include "jobs/notify.h"

#include "store/base/desktop_text.h"
#include "store/base/utf8.h"
#include "store/logger.h"

namespace jobs {
namespace {

// Sound stays on unless window "main" is found and reports that it has the focus; a missing window
// list, a missing window or a failed focus query all leave the sound on.
bool sound_for(const platform::AppHandle& app, bool sound_wanted) {
  if (!sound_wanted) return false;
  std::shared_ptr<platform::Window> window = app.windows ? app.windows->find("main") : nullptr;
  if (!window) return true;
  Result<bool> focused = window->is_focused();
  return !(focused && *focused);
}

void post(const std::shared_ptr<platform::Notifier>& notifier, const platform::Notification& note) {
  if (!notifier) {
    logger::write("notification failed: No notification service is available");
    return;
  }
  // Authorisation is asked on every post; an error and a refusal are logged differently, and
  // neither posts anything.
  Result<bool> authorised = notifier->authorize();
  if (!authorised) {
    logger::write("notification failed: " + authorised.error());
    return;
  }
  if (!*authorised) {
    logger::write(desktop_text::kNotificationsDisabled);
    return;
  }
  if (Status posted = notifier->post(note); !posted) {
    logger::write("notification failed: " + posted.error());
  }
}

}  // namespace

void notify(const platform::AppHandle& app, const NotificationsEnabled& enabled, std::string title,
            std::string body, bool sound_wanted, const TaskRunner& run_task) {
  if (!run_task || !enabled || !enabled(app)) return;
  platform::Notification note{std::move(title), std::move(body), sound_for(app, sound_wanted)};
  // The task captures its own copies of the notifier pointer and the note, so it needs nothing
  // from the caller after notify returns.
  auto task = [notifier = app.notifier, note = std::move(note)] {
    try {
      post(notifier, note);
    } catch (...) {
      // A notification must never take the process down.
    }
  };
  run_task(std::move(task));
}

std::string ready_body(const std::optional<std::filesystem::path>& clip) {
  if (clip) {
    std::string_view path = clip->native();
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are trimmed first, so "/a/clip.mp4/" still gives "clip.mp4"; "/" alone
    // leaves an empty name and falls back to the generic text.
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.empty() && name != ".." && name != "/") {
      return text::decode_lossy(name) + " is in your Mivra folder";
    }
  }
  return "Your file is in the Mivra folder";
}

}  // namespace jobs
