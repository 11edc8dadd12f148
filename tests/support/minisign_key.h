#pragma once
// A minisign key pair made by the real tool (no password), for signed update
// packages in tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/base/base64.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class SigningKey {
 public:
  SigningKey() {
    std::string command = "minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " +
                          (dir_ / "key.sec").string() + " > /dev/null";
    ok_ = std::system(command.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  // The build setting: base64 of the public key file.
  std::string pubkey() const { return text::base64_encode(read_file(dir_ / "key.pub")); }
  // The secret key file, for tools that sign on their own.
  std::filesystem::path secret_key() const { return dir_ / "key.sec"; }
  // The manifest's signature: base64 of the signature file, or empty when
  // the tool failed.
  std::string sign(const std::filesystem::path& file, const std::string& comment,
                   bool legacy = false) const {
    std::filesystem::path signature = dir_ / "signature";
    std::string command = "minisign -S -s " + (dir_ / "key.sec").string() + " -m '" +
                          file.string() + "' -x " + signature.string() + " -t '" + comment + "'" +
                          (legacy ? " -l" : "") + " > /dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return text::base64_encode(read_file(signature));
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace test_support
