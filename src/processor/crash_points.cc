/*
 * In test builds, this kills the process with SIGKILL when execution reaches the crash point named
 * by MIVRA_CRASH_AT; in other builds crash_point does nothing.
 */
#include "processor/crash_points.h"

#ifdef MIVRA_TEST_HOOKS
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>
#endif

namespace processor {

#ifdef MIVRA_TEST_HOOKS
namespace {
// Counts how many times the wanted point has been reached in this process; only calls with a
// matching name add to it.
std::atomic<unsigned> REACHED{0};
}  // namespace

void crash_point(std::string_view name) {
  const char* wanted = std::getenv("MIVRA_CRASH_AT");
  if (wanted == nullptr) return;
  std::string_view point(wanted);
  unsigned nth = 1;
  // For "name#3", nth becomes 3 and the name is cut before the '#'; if the digits do not parse,
  // nth stays 1.
  if (const std::size_t hash = point.find('#'); hash != std::string_view::npos) {
    std::from_chars(point.data() + hash + 1, point.data() + point.size(), nth);
    point = point.substr(0, hash);
  }
  if (point != name) return;
  // fetch_add returns the old count, so the k-th match sees k and the process dies there.
  if (REACHED.fetch_add(1) + 1 >= nth) ::kill(::getpid(), SIGKILL);
}
#else
void crash_point(std::string_view) {}
#endif

}  // namespace processor
