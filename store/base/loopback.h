#pragma once
// Which host names stand for this machine: "localhost" (any case, as DNS
// names are), the IPv6 loopback (bare or in brackets) and any 127.x.x.x
// address written as a dotted quad. One rule for every caller: the bridge's
// Host check, address overrides and test hooks.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace net {

inline bool is_loopback_host(std::string_view host) {
  constexpr std::string_view name = "localhost";
  const auto same_letter = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  };
  if (std::ranges::equal(host, name, same_letter)) return true;
  if (host == "::1" || host == "[::1]") return true;
  const std::string text(host);
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace net
