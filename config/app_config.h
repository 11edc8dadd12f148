#pragma once
// The application's build-time configuration: identity, the window created at
// start, the content policy of the interface pages, the asset scope, the
// shipped tools, the self-update settings and the window icon. Nothing here is
// read from a file at run time.
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_scheme.h"

namespace config {

inline constexpr std::string_view kProductName = "Mivra";
inline constexpr std::string_view kVersion = MIVRA_VERSION;
inline constexpr std::string_view kDescription = "Mivra desktop processor";
inline constexpr std::string_view kPackageName = "mivra";
inline constexpr std::string_view kAppId = MIVRA_APP_ID;

// The interface's own origin and the path prefix of its command bridge.
inline constexpr std::string_view kAppScheme = platform::app_scheme::kScheme;
inline constexpr std::string_view kAppOrigin = platform::app_scheme::kOrigin;
inline constexpr std::string_view kCommandPathPrefix = platform::app_scheme::kCommandPrefix;
// Local files for image elements; media go through a loopback HTTP server
// because the system's media pipeline cannot read a custom scheme.
inline constexpr std::string_view kAssetScheme = "mivra-asset";
inline constexpr std::string_view kAssetOrigin = "mivra-asset://localhost";
inline constexpr std::string_view kAssetLoopbackSource = "http://127.0.0.1:*";

// Development builds load the interface from this server instead of the
// embedded files.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

struct WindowConfig {
  std::string label;
  std::string page;  // interface page shown in the window
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool overlay_title_bar = false;  // transparent title bar over the page, title text hidden
  bool light_theme = false;        // whatever the system's appearance
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool file_drop_events = true;  // native file drops reach the page
  std::string background;        // window background colour
};

// Window "main", the only window created from the configuration. Its maximum
// size is set at start from the monitor, never here.
const WindowConfig& main_window();

// Labels of the interface's windows; "logs" is never created from here.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kLogsWindow = "logs";

// Sources for the page's content policy beyond the fixed ones: hashes of the
// page's inline scripts and styles and nonces of what the shell injects.
struct PolicyExtras {
  std::vector<std::string> script_sources;
  std::vector<std::string> style_sources;
};

// The Content-Security-Policy of the interface pages, directive by directive.
std::string content_security_policy(const PolicyExtras& extras = {});

// Files the asset protocol may serve: "$HOME/**" and "$TEMP/**".
const std::vector<std::string>& asset_scope();

// Shipped tools, in packaging order; each lands beside the executable under
// its base name.
const std::vector<std::string>& shipped_tools();

inline constexpr std::string_view kBundleIcon = "icons/icon.icns";
// Embedded picture of the window icon and the colour it is flattened onto.
inline constexpr std::string_view kWindowIconFile = "/brand/mivra-mark-512.png";
inline constexpr std::string_view kWindowIconBackground = "#faf9f5";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  bool dangerous_insecure_transport_protocol = false;
};

// Self-update settings: the manifest at the product API's
// "/api/releases/update/" and the key packages must be signed with.
UpdaterConfig updater();

// True when the configured update key is not blank.
bool updater_enabled();

}  // namespace config
