#pragma once
// The running process: its launch arguments, its executable as it was at
// start, ending it and starting it anew.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/base/result.h"

namespace platform {

class Process {
 public:
  virtual ~Process() = default;
  // Every launch argument, the program path first.
  virtual std::vector<std::string> args() const = 0;
  virtual std::filesystem::path executable() const = 0;
  // Ends the event loop; the exit event follows and the process ends with `status`.
  virtual void exit(int status) = 0;
  // Runs `clean_up`, then replaces the process with a fresh start of the
  // executable. Returns only when that could not happen.
  virtual Status restart(const std::function<void()>& clean_up) = 0;
};

}  // namespace platform

namespace platform {

// This process: `argv` as given to main, the executable's path read once now
// (later it may name a file an update replaced), `exit` handed to the shell.
std::shared_ptr<Process> make_process(int argc, char** argv, std::function<void(int)> exit);

}  // namespace platform
