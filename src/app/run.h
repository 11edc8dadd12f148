#pragma once
// Builds the windowed shell and runs it; the process ends inside its event loop.

namespace app {

[[noreturn]] void run(int argc, char** argv);

}  // namespace app
