/*
 * Gives tests a private temporary folder and temporary environment variables. TempDir creates a
 * unique folder and deletes it on destruction. ScopedEnv restores a variable's earlier value, or
 * unsets it if there was none. ScopedHome points HOME and four XDG variables into one TempDir,
 * which is built before the ScopedEnv members that read its path.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "mivra-test-XXXXXX").string();
  // mkdtemp replaces the trailing six X characters in place, so templ holds the created path
  // afterwards; a null result throws before path_ is set.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Every error lands in ec, so the destructor never throws; a failed removal leaves the folder
  // behind.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedHome::ScopedHome()
    : home_("HOME", dir_.path().c_str()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
      state_("XDG_STATE_HOME", (dir_.path() / "state").c_str()),
      cache_("XDG_CACHE_HOME", (dir_.path() / "cache").c_str()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").c_str()) {}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace test_support
