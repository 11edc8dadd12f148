/*
 * Sets SO_REUSEADDR and close-on-exec on a listener socket; a failure of either call is ignored.
 */
#include "platform/loopback_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace platform {

void loopback_socket_options(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  const int flags = ::fcntl(sock, F_GETFD);
  if (flags >= 0) ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace platform
