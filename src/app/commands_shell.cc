// Commands answered by the shell itself.
#include "app/commands.h"
#include "config/addresses.h"

namespace app {

namespace {

constexpr std::string_view kLocalBuildsOnly = "Diagnostics are available only in local builds";

}  // namespace

void add_shell_commands(std::vector<Command>& table) {
  table.push_back({"backend_url",
                   Kind::Sync,
                   [](const Args&, const Services&) -> Result<json::Ordered> {
                     // Reads no arguments and answers the configured API base.
                     return json::Ordered(config::api_base());
                   },
                   {}});
  // Both log names get the same body, which always fails with the local-builds text. Because the
  // lambda captures nothing, one body serves both names.
  for (const char* name : {"open_logs", "read_logs"}) {
    table.push_back({name,
                     Kind::Sync,
                     [](const Args&, const Services&) -> Result<json::Ordered> {
                       return fail(std::string(kLocalBuildsOnly));
                     },
                     {}});
  }
}

}  // namespace app
