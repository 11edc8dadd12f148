#pragma once
// The command table's parts, one per area.
#include <vector>

#include "app/dispatcher.h"

namespace app {

void add_job_commands(std::vector<Command>& table);
void add_browser_commands(std::vector<Command>& table);
void add_shell_commands(std::vector<Command>& table);
void add_library_commands(std::vector<Command>& table);
void add_desktop_commands(std::vector<Command>& table);

// A body's answer from an operation: null, or the text it made, once it
// succeeded; else its error text.
Result<json::Ordered> null_or(Status status);
Result<json::Ordered> text_or(Result<std::string> text);

// The update guard: no update while a cut is waiting, queued or processing.
Status ensure_update_idle(const jobs::JobQueue& queue);
// The guard again, then the queue's shutdown and a fresh start of the
// executable; returns only when the restart did not happen.
Status restart_app(const jobs::JobQueue& queue, const platform::AppHandle& app);

}  // namespace app
