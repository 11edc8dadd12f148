#pragma once
// Socket options of every loopback listener. cpp-httplib's default also sets
// SO_REUSEPORT, which would let a second process bind the same port and take
// half of the connections; listeners must not leak into started tools either.
namespace platform {

void loopback_socket_options(int sock);

}  // namespace platform
