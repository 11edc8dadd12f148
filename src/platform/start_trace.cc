/*
 * With MIVRA_TEST_HOOKS defined, trace_start appends one line per step, time then step name, to
 * the file named by MIVRA_TEST_START_TRACE; without it, this unit compiles to nothing.
 */
#include "platform/start_trace.h"

#ifdef MIVRA_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace platform {

void trace_start(std::string_view step) {
  // The variable is read once, on the first call; later changes to it are ignored.
  static const char* file = std::getenv("MIVRA_TEST_START_TRACE");
  if (!file || !*file) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line =
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  line += ' ';
  line += step;
  line += '\n';
  // One append per line, so lines from several threads never interleave.
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A file that cannot be opened drops the line silently. The file is opened and closed for every
  // line.
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace platform
#endif
