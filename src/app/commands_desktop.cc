// Desktop integration, the update guard, support and error reports.
#include <mutex>
#include <optional>

#include "app/commands.h"
#include "config/app_config.h"
#include "desktop_setup/notifications.h"
#include "desktop_setup/preferences.h"
#include "support/support.h"
#include "telemetry/exception_report.h"

namespace app {

namespace {

// Shown when an update or restart is refused because cuts are active.
constexpr std::string_view kUpdateBusy = "Finish or cancel your active cuts before updating Mivra.";

// The page reports every uncaught error, so one that throws in a loop would
// otherwise hold every thread of its lane on a silent analytics service.
constexpr std::size_t kReportsInFlight = 4;

// Fetches the telemetry context from the support service for the app's settings; every support and
// report command goes through it.
const telemetry::Context& shared_context(const Services& services) {
  return services.support->get(services.app.settings);
}

}  // namespace

// Refuses in two ways: with the queue's own error when it cannot list active jobs, or with
// kUpdateBusy when that list has any entry. Only an empty list succeeds.
Status ensure_update_idle(const jobs::JobQueue& queue) {
  auto active = queue.active();
  if (!active) return fail(active.error());
  if (!active->empty()) return fail(std::string(kUpdateBusy));
  return {};
}

// The order of steps matters. The idle check comes first, so a busy queue is never shut down. A
// missing process handle refuses next. Only then does the restart run, with the queue's shutdown
// as its callback.
Status restart_app(const jobs::JobQueue& queue, const platform::AppHandle& app) {
  if (Status idle = ensure_update_idle(queue); !idle) return idle;
  if (!app.process) return fail(std::string("Mivra cannot restart itself here"));
  // The returned Status becomes the answer when the restart does not take place.
  return app.process->restart([queue] { queue.shutdown(); });
}

// Registers the desktop, update, support and report commands; report_exception alone gets a
// max_in_flight cap, which is set after it is pushed.
void add_desktop_commands(std::vector<Command>& table) {
  table.push_back({"desktop_preferences",
                   Kind::Network,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     auto preferences = desktop_setup::desktop_preferences(services.app);
                     if (!preferences) return fail(preferences.error());
                     return desktop_setup::to_json(*preferences);
                   },
                   {}});
  table.push_back({"save_desktop_preferences",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // The three flags are read in order and the first one that fails to read ends
                     // the command; nothing is saved unless all three parse.
                     auto background = args.boolean("background");
                     if (!background) return fail(background.error());
                     auto launch = args.boolean("launchAtLogin");
                     if (!launch) return fail(launch.error());
                     auto complete = args.boolean("setupComplete");
                     if (!complete) return fail(complete.error());
                     return null_or(desktop_setup::save_desktop_preferences(
                         services.app, *background, *launch, *complete));
                   },
                   {}});
  table.push_back({"request_notifications",
                   Kind::Network,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Answers the granted result as a bare boolean.
                     auto granted = desktop_setup::request_notifications(services.app);
                     if (!granted) return fail(granted.error());
                     return json::Ordered(*granted);
                   },
                   {}});
  table.push_back({"set_notifications",
                   Kind::Network,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto enabled = args.boolean("enabled");
                     if (!enabled) return fail(enabled.error());
                     // Answers the granted flag that set_notifications returns rather than echoing
                     // the requested enabled value.
                     auto granted = desktop_setup::set_notifications(services.app, *enabled);
                     if (!granted) return fail(granted.error());
                     return json::Ordered(*granted);
                   },
                   {}});
  table.push_back({"updater_enabled",
                   Kind::Sync,
                   [](const Args&, const Services&) -> Result<json::Ordered> {
                     // Takes no arguments; a blank update key reads as false.
                     return json::Ordered(config::updater_enabled());
                   },
                   {}});
  table.push_back({"ensure_update_idle",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Answers null when idle, or else the busy message or the queue's error text.
                     return null_or(ensure_update_idle(services.queue));
                   },
                   {}});
  table.push_back({"restart_app",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Runs the same idle guard before restarting, so a page need not call
                     // ensure_update_idle first.
                     return null_or(restart_app(services.queue, services.app));
                   },
                   {}});
  table.push_back({"support_messages",
                   Kind::Network,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // The thread goes through support::to_json, as the sent message does below.
                     auto thread = support::support_messages(shared_context(services));
                     if (!thread) return fail(thread.error());
                     return support::to_json(*thread);
                   },
                   {}});
  table.push_back({"send_support_message",
                   Kind::Network,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto text = args.text("text");
                     if (!text) return fail(text.error());
                     // The screenshot path is read as optional text and passed on as read; only a
                     // failed read rejects the message.
                     auto screenshot = args.optional_text("screenshotPath");
                     if (!screenshot) return fail(screenshot.error());
                     auto sent = support::send_support_message(shared_context(services), *text,
                                                               *screenshot);
                     if (!sent) return fail(sent.error());
                     return support::to_json(*sent);
                   },
                   {}});
  table.push_back({"report_exception",
                   Kind::Network,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     // All three fields must read as text; a single failed read rejects the report
                     // before any report is sent.
                     auto kind = args.text("kind");
                     if (!kind) return fail(kind.error());
                     auto message = args.text("message");
                     if (!message) return fail(message.error());
                     auto stack = args.text("stack");
                     if (!stack) return fail(stack.error());
                     return null_or(telemetry::report_exception(shared_context(services), *kind,
                                                                *message, *stack));
                   },
                   {}});
  // table.back() is report_exception only because it was just pushed; a command added after it
  // would take this cap in its place.
  table.back().max_in_flight = kReportsInFlight;
}

}  // namespace app
