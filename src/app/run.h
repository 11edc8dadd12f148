#pragma once
// Builds the application (the shell, the back end and everything long-lived)
// and runs it until the window's event loop has ended and the application
// has ended and joined its threads; answers the process's exit status.

namespace app {

int run(int argc, char** argv);

}  // namespace app
