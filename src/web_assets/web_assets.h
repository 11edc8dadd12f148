#pragma once
// The interface files built from web/ and stored inside the executable, each
// as one Brotli stream.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web_assets/table.h"

namespace web_assets {

struct File {
  std::string path;          // the key that answered, e.g. "/index.html"
  std::string bytes;         // decompressed anew for every request
  std::string content_type;  // "text/html", "text/javascript", "image/png", ...
};

// The file for the path of a request to the app's origin (a query or
// fragment, if passed along, is ignored). Unknown paths get the page;
// nothing only when not even the page can be read.
std::optional<File> get(std::string_view request_path);

// The same look-up over another table.
std::optional<File> get(std::span<const StoredFile> table, std::string_view request_path);

// Every stored path, in ascending order.
std::vector<std::string> paths();

// CSP hash sources ("'sha256-...'") of a page's inline scripts and styles,
// to be added to the page's content policy.
std::vector<std::string> inline_hashes(std::string_view page_path);

// The content type of a stored file, from its name for pages, scripts and
// style sheets, else from its first bytes.
std::string content_type(std::string_view path, std::string_view bytes);

}  // namespace web_assets
