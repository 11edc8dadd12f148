/*
 * Builds a throw-away CA and one server certificate by calling openssl four times. The names
 * become a subjectAltName list written to an extension file. Then a self-signed CA is made, then a
 * server key and request, and the CA signs that request with the extension file. Each call goes
 * through run, which discards output and throws on a nonzero status.
 */
#include "tests/support/test_ca.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  const auto f = [&](const char* name) { return (folder / name).string(); };
  TestCa ca{folder / "ca.pem", folder / "server.pem", folder / "server.key"};

  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(is_ip(n) ? "IP:" : "DNS:") + n;
  {
    std::ofstream ext(f("server.ext"));
    ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\nsubjectAltName=" << san << "\n";
  }
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Mivra-Test-CA -keyout " + f("ca.key") +
      " -out " + ca.ca_cert.string() +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  // names must not be empty: front() supplies the subject CN.
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + names.front() + " -keyout " + ca.server_key.string() +
      " -out " + f("server.csr"));
  run("openssl x509 -req -days 2 -in " + f("server.csr") + " -CA " + ca.ca_cert.string() + " -CAkey " +
      f("ca.key") + " -CAcreateserial -extfile " + f("server.ext") + " -out " + ca.server_cert.string());
  return ca;
}

}  // namespace test_support
