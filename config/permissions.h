#pragma once
// Which shell services the interface may call, from which windows. The
// application's own commands are not listed: every page may call them.
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct ServiceGrant {
  std::string service;
  std::vector<std::string> operations;
};

struct PermissionEntry {
  std::vector<std::string> windows;
  bool own_content_only = true;  // never a remote origin
  std::vector<ServiceGrant> grants;
};

const std::vector<PermissionEntry>& permission_table();

// The shell's check for one call of a service operation from a page.
bool permitted(std::string_view window_label, bool own_content, std::string_view service,
               std::string_view operation);

}  // namespace config
