/*
 * Assembles the dispatcher's command table from its per-area parts and turns operation results
 * into a body's JSON answer.
 */
#include "app/commands.h"

namespace app {

std::vector<Command> command_table() {
  std::vector<Command> table;
  // Commands enter the table in this area order.
  add_job_commands(table);
  add_browser_commands(table);
  add_shell_commands(table);
  add_library_commands(table);
  add_desktop_commands(table);
  return table;
}

Result<json::Ordered> null_or(Status status) {
  if (!status) return fail(status.error());
  // On success the answer is JSON null.
  return json::Ordered(nullptr);
}

Result<json::Ordered> text_or(Result<std::string> text) {
  if (!text) return fail(text.error());
  return json::Ordered(std::move(*text));
}

}  // namespace app
