#pragma once
// The asset scheme "mivra-asset://localhost/<encoded path>" of the web view:
// files of the asset scope for image elements and canvases, streamed from the
// descriptor the scope check opened. Registered secure and CORS-enabled, so
// the app's page may draw its images into canvases and read them back.
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace platform {

inline constexpr const char* kAssetScheme = "mivra-asset";
inline constexpr const char* kAssetBase = "mivra-asset://localhost";

// Before the first page loads.
void register_asset_scheme(WebKitWebContext* context, std::vector<std::string> roots);

// Hands the page the asset and media bases and the website origin (see
// asset_scope::file_bases_script).
void inject_file_bases(WebKitUserContentManager* manager, const std::string& media_base,
                       const std::string& website_origin);

}  // namespace platform
