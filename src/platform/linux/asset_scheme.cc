/*
 * Serves the web view's asset scheme from the given root folders. register_asset_scheme marks the
 * scheme secure and CORS-enabled and hands each request to serve, along with a heap-held Scope
 * that WebKit frees. serve accepts only GET or HEAD requests on the localhost prefix and cuts off
 * any query or fragment. It then asks asset_scope::open for a file under the roots; answer streams
 * a duplicate of that file's descriptor with the scope's headers, and refuse sends an empty body
 * with an error status. inject_file_bases adds a page script that runs at document start in the
 * top frame.
 */
#include "platform/linux/asset_scheme.h"

#include <gio/gunixinputstream.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/app_scheme.h"
#include "platform/asset_scope.h"

namespace platform {
namespace {

// The roots requests may be served from; WebKit holds it as the registration's user data and
// deletes it through the destroy callback passed with it.
struct Scope {
  std::vector<std::string> roots;
};

// Headers come from asset_scope::answer_headers for the app origin; replace keeps one value per
// name even if a name repeats. The local response reference is dropped once the request is
// finished with it.
void answer(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length,
            const std::string& content_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset_scope::answer_headers(app_scheme::kOrigin)) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// An empty memory stream with length 0 gives an error status with no body.
void refuse(WebKitURISchemeRequest* request, int status) {
  GInputStream* empty = g_memory_input_stream_new();
  answer(request, status, empty, 0, "text/plain; charset=utf-8");
  g_object_unref(empty);
}

void serve(WebKitURISchemeRequest* request, const Scope& scope) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method passes as a GET; any other method gets 405.
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    refuse(request, 405);
    return;
  }
  // Only "mivra-asset://localhost/..." is an asset address.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view prefix = "mivra-asset://localhost/";
  if (!uri || !std::string_view(uri).starts_with(prefix)) {
    refuse(request, 404);
    return;
  }
  std::string_view path = std::string_view(uri).substr(prefix.size() - 1);
  if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) {
    path = path.substr(0, end);
  }
  // The error carries the HTTP status to refuse with.
  auto file = asset_scope::open(path, scope.roots);
  if (!file) {
    refuse(request, file.error().status);
    return;
  }
  // The stream is told to close the descriptor it gets, so it gets a duplicate rather than the one
  // `file` holds; a failed dup answers 500.
  const int fd = ::dup(file->fd());
  if (fd < 0) {
    refuse(request, 500);
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  answer(request, 200, stream, static_cast<gint64>(file->size()), file->content_type());
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::vector<std::string> roots) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  // The callback captures nothing, so it converts to a plain function pointer; the Scope arrives
  // as its user data.
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer scope) {
        serve(request, *static_cast<const Scope*>(scope));
      },
      new Scope{std::move(roots)}, [](gpointer scope) { delete static_cast<Scope*>(scope); });
}

void inject_file_bases(WebKitUserContentManager* manager, const std::string& media_base,
                       const std::string& website_origin) {
  const std::string source = asset_scope::file_bases_script(kAssetBase, media_base, website_origin);
  // Top frame only, injected at document start so the bases exist before the page's own scripts
  // run.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace platform
