#include "tests/support/processes.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

bool process_gone(pid_t pid) {
  // Reparented zombies may wait for a reaper that never comes; they are dead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace test_support
