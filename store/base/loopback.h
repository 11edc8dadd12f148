#pragma once
// Which host names stand for this machine: "localhost", the IPv6 loopback
// (bare or in brackets) and any 127.x.x.x address written as a dotted quad.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <string_view>

namespace net {

inline bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  const std::string text(host);
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace net
