#pragma once
// A throw-away certificate authority made at test start, and a server
// certificate it signs for the given names, for loopback HTTPS fixtures.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct TestCa {
  std::filesystem::path ca_cert;      // PEM, trust this (MIVRA_TEST_CA)
  std::filesystem::path server_cert;  // PEM, for the loopback server
  std::filesystem::path server_key;   // PEM
};

// Writes the files into `folder`. `names` are DNS names or IP addresses put
// into the server certificate's subjectAltName. Throws when openssl fails.
TestCa make_test_ca(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace test_support
