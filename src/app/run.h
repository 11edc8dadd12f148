#pragma once
// Builds the application (the shell, the back end and everything long-lived)
// and runs it; the process ends once the window's event loop has ended and
// the application has ended and joined its threads.

namespace app {

[[noreturn]] void run(int argc, char** argv);

}  // namespace app
