/*
 * Checks, in builds with MIVRA_TEST_HOOKS defined, how test_routing reads MIVRA_MEDIA_RESOLVE and
 * MIVRA_TEST_CA. Those variables become host-to-address entries and a per-link choice of trust.
 * ScopedEnv sets a variable for one test, and TempDir holds the CA file.
 */
#include "processor/fast/test_hooks.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace processor::fast {
namespace {

#ifdef MIVRA_TEST_HOOKS
TEST(TestRouting, OnlyLoopbackEntriesAndTheCaOnlyForRoutedHosts) {
  test_support::TempDir dir;
  test_support::write_file(dir / "ca.pem",
                           "-----BEGIN CERTIFICATE-----\nfixture\n-----END CERTIFICATE-----\n");
  // Entries are host:port:address separated by commas. Only those with a numeric port and a
  // loopback address, IPv4 or bracketed IPv6, are kept. Malformed items are dropped without
  // discarding the rest.
  test_support::ScopedEnv resolve(
      "MIVRA_MEDIA_RESOLVE",
      "rr1.googlevideo.com:8443:127.0.0.1,rr2.googlevideo.com:443:10.0.0.7,"
      "rr3.googlevideo.com:x:127.0.0.1,rr4.googlevideo.com:443:[::1],garbage");
  test_support::ScopedEnv ca("MIVRA_TEST_CA", (dir / "ca.pem").c_str());
  const TestRouting routing = test_routing();
  EXPECT_EQ(routing.entries, (std::vector<std::string>{"rr1.googlevideo.com:8443:127.0.0.1",
                                                       "rr4.googlevideo.com:443:[::1]"}));
  auto routed = url::parse("https://rr1.googlevideo.com:8443/videoplayback");
  auto other_port = url::parse("https://rr1.googlevideo.com/videoplayback");
  auto elsewhere = url::parse("https://rr2.googlevideo.com/videoplayback");
  ASSERT_TRUE(routed && other_port && elsewhere);
  // The test CA applies only to the exact host and port of a kept entry. The same host on its
  // default port, and hosts that are never routed, keep system trust.
  ASSERT_NE(routing.trust_for(*routed).bundle(), nullptr);
  EXPECT_NE(routing.trust_for(*routed).bundle()->find("fixture"), std::string::npos);
  EXPECT_TRUE(routing.trust_for(*other_port).system_only());
  EXPECT_TRUE(routing.trust_for(*elsewhere).system_only());
}

// With no routing entries at all, a CA file by itself adds no trust.
TEST(TestRouting, CaAloneTrustsNothing) {
  test_support::TempDir dir;
  test_support::write_file(dir / "ca.pem", "pem");
  test_support::ScopedEnv resolve("MIVRA_MEDIA_RESOLVE", nullptr);
  test_support::ScopedEnv ca("MIVRA_TEST_CA", (dir / "ca.pem").c_str());
  EXPECT_TRUE(test_routing().trust.system_only());
}
#endif

}  // namespace
}  // namespace processor::fast
