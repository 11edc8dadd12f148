// Cookie browsers and the extension's presence.
#include "app/commands.h"
#include "bridge/bridge.h"
#include "processor/youtube/command.h"

namespace app {

// Each entry has a name, a kind and a body that takes the parsed arguments and the shared
// services. All three commands here are Sync and leave the last field empty.
void add_browser_commands(std::vector<Command>& table) {
  table.push_back({"browser_sessions",
                   Kind::Sync,
                   [](const Args&, const Services&) -> Result<json::Ordered> {
                     // Each session becomes a two-element array [id, label], in the order
                     // browser_sessions yields them.
                     json::Ordered pairs = json::Ordered::array();
                     for (const auto& [id, label] : processor::youtube::browser_sessions()) {
                       pairs.push_back(json::Ordered::array({id, label}));
                     }
                     return pairs;
                   },
                   {}});
  table.push_back({"set_cookie_browser",
                   Kind::Sync,
                   [](const Args& args, const Services& services) -> Result<json::Ordered> {
                     auto browser = args.text("browser");
                     // If reading "browser" fails, its error is the answer and the queue is not
                     // called.
                     if (!browser) return fail(browser.error());
                     // A successful change answers null; a refusal answers the queue's error text.
                     return null_or(services.queue.set_cookie_browser(*browser));
                   },
                   {}});
  table.push_back({"extension_connected",
                   Kind::Sync,
                   [](const Args&, const Services& services) -> Result<json::Ordered> {
                     // Answers true or false straight from the extension bridge's connected state.
                     return json::Ordered(services.extension->connected());
                   },
                   {}});
}

}  // namespace app
