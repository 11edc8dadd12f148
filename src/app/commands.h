#pragma once
// The command table's parts, one per area.
#include <vector>

#include "app/dispatcher.h"

namespace app {

void add_job_commands(std::vector<Command>& table);
void add_browser_commands(std::vector<Command>& table);
void add_shell_commands(std::vector<Command>& table);
void add_library_commands(std::vector<Command>& table);

}  // namespace app
