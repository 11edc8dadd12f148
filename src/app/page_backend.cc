/*
 * Routes each call from the page to one of two handlers. Names that is_service_name accepts go to
 * the shell services; every other name goes to the command dispatcher. An unknown command is
 * answered here, so each call gets exactly one answer.
 */
#include "app/page_backend.h"

#include <functional>
#include <utility>

namespace app {

PageBackend::PageBackend(jobs::JobQueue queue, const platform::AppHandle& app,
                         std::shared_ptr<Runtime> runtime, PagePorts ports)
    : PageBackend(Services{std::move(queue), app}, std::move(runtime), std::move(ports)) {}

PageBackend::PageBackend(Services services, std::shared_ptr<Runtime> runtime, PagePorts ports)
    : commands_(command_table(), services, runtime),
      services_(ServicePorts{
          .settings = services.app.settings,
          .dialog = std::move(ports.dialog),
          .gestures = std::move(ports.gestures),
          .drops = std::move(ports.drops),
          .updater = std::move(ports.updater),
          // The updater waits on the release host: never on the threads job admission needs.
          .run_blocking =
              [runtime](std::function<void()> work) { runtime->network.submit(std::move(work)); },
      }) {}

void PageBackend::handle(ServiceCall call) {
  if (is_service_name(call.name)) {
    services_.handle(std::move(call));
    return;
  }
  Call command{std::move(call.name), std::move(call.arguments), std::move(call.respond)};
  // dispatch moves the responder only after it finds a name, so when it returns false the
  // responder is still here to answer.
  if (!commands_.dispatch(command)) command.respond(fail(command_not_found(command.name)));
}

}  // namespace app
