/*
 * Checks net::is_loopback_host. It accepts localhost in any case, dotted quads starting with 127,
 * and ::1 with or without brackets. Look-alike domains, the octal form 0177, other IPv6 addresses,
 * an attached port and the empty string are all refused.
 */
#include "store/base/loopback.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopbackHost, OnlyNamesForThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"[::1]", true},
      {"128.0.0.1", false},
      {"127.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.example", false},
      {"LOCALHOST.evil", false},
      {"0177.0.0.1", false},
      {"[::2]", false},
      {"", false},
      {"127.0.0.1:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
