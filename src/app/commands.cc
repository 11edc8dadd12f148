#include "app/commands.h"

namespace app {

std::vector<Command> command_table() {
  std::vector<Command> table;
  add_job_commands(table);
  add_browser_commands(table);
  add_shell_commands(table);
  add_library_commands(table);
  add_desktop_commands(table);
  return table;
}

}  // namespace app
