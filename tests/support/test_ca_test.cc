/*
 * Checks the fixture CA with openssl verify. The chain must verify, the hostname check must pass
 * for a DNS name in the subjectAltName, and it must fail for a name that is absent.
 */
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

// The fixture CA must produce a chain that openssl itself accepts for the names.
TEST(TestCa, ServerCertificateVerifiesForItsNames) {
  test_support::TempDir dir;
  auto ca = test_support::make_test_ca(dir.path(), {"media.example.test", "127.0.0.1"});
  const std::string verify = "openssl verify -CAfile " + ca.ca_cert.string() + " " +
                             ca.server_cert.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  const std::string host = "openssl verify -CAfile " + ca.ca_cert.string() +
                           " -verify_hostname media.example.test " + ca.server_cert.string() +
                           " >/dev/null 2>&1";
  EXPECT_EQ(std::system(host.c_str()), 0);
  const std::string other = "openssl verify -CAfile " + ca.ca_cert.string() +
                            " -verify_hostname other.test " + ca.server_cert.string() + " >/dev/null 2>&1";
  // A nonzero status shows the hostname check consults the listed names rather than accepting any
  // name.
  EXPECT_NE(std::system(other.c_str()), 0);
}

}  // namespace
