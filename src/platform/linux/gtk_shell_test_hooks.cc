#include "platform/linux/gtk_shell_test_hooks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/start_trace.h"
#include "store/base/files.h"

namespace platform::shell_test_hooks {

namespace {
// Runs `script` in the page and writes its answer as JSON to `result`, whole
// (through a temporary file), so a reader never sees half of it.
void run_page_script(WebKitWebView* view, const std::string& script, std::string result) {
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* outcome, gpointer data) {
        std::unique_ptr<std::string> file(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), outcome, &error);
        std::string text;
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          text = nlohmann::json{{"error", error ? error->message : "failed"}}.dump();
          if (error) g_error_free(error);
        }
        (void)files::write_durably(*file, text);
      },
      new std::string(std::move(result)));
}

// Every `<name>.js` that appears in the inbox folder is taken out and run in
// the page; its answer goes to `<name>.json` beside it. Tests use it to look
// at the page again while they drive the window from outside.
gboolean run_inbox_scripts(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  const char* inbox = std::getenv("MIVRA_TEST_PAGE_INBOX");
  std::error_code error;
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(inbox, error)) {
    if (entry.path().extension() == ".js") scripts.push_back(entry.path());
  }
  std::sort(scripts.begin(), scripts.end());
  for (const auto& path : scripts) {
    std::ifstream in(path);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path, error);
    auto answer = path;
    run_page_script(view, script, answer.replace_extension(".json").string());
  }
  return G_SOURCE_CONTINUE;
}

const char* load_step(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "load started";
    case WEBKIT_LOAD_REDIRECTED:
      return "load redirected";
    case WEBKIT_LOAD_COMMITTED:
      return "load committed";
    case WEBKIT_LOAD_FINISHED:
      return "load finished";
  }
  return "load changed";
}

// Tests look into the running window: a script run in the page once it has
// loaded (its answer written as JSON to a file), later scripts from an inbox
// folder, and a picture of the page.
void run_test_probes(WebKitWebView* view) {
  const char* script = std::getenv("MIVRA_TEST_PAGE_SCRIPT");
  const char* result = std::getenv("MIVRA_TEST_PAGE_RESULT");
  if (script && *script && result && *result) run_page_script(view, script, result);
  static bool inbox_open = false;
  if (const char* inbox = std::getenv("MIVRA_TEST_PAGE_INBOX"); inbox && *inbox && !inbox_open) {
    inbox_open = true;
    guint source = g_timeout_add(100, run_inbox_scripts, view);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer source) {
                       g_source_remove(GPOINTER_TO_UINT(source));
                     }),
                     GUINT_TO_POINTER(source));
  }
  if (const char* snapshot = std::getenv("MIVRA_TEST_SNAPSHOT"); snapshot && *snapshot) {
    g_timeout_add(
        1500,
        [](gpointer data) -> gboolean {
          webkit_web_view_get_snapshot(
              WEBKIT_WEB_VIEW(data), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
              nullptr,
              [](GObject* source, GAsyncResult* outcome, gpointer) {
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), outcome, nullptr);
                if (!surface) return;
                // Whole or not at all: the test reads it as soon as it appears.
                const std::string file = std::getenv("MIVRA_TEST_SNAPSHOT");
                const std::string part = file + ".part";
                if (cairo_surface_write_to_png(surface, part.c_str()) == CAIRO_STATUS_SUCCESS) {
                  std::rename(part.c_str(), file.c_str());
                }
                cairo_surface_destroy(surface);
              },
              nullptr);
          return G_SOURCE_REMOVE;
        },
        view);
  }
}

}  // namespace

void watch_view(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     trace_start(load_step(event));
                     if (event == WEBKIT_LOAD_FINISHED) run_test_probes(view);
                   }),
                   nullptr);
}

void answer_dialog(GtkWidget* dialog, const std::string& title, const std::string& message) {
  const char* log = std::getenv("MIVRA_TEST_DIALOG_LOG");
  if (!log || !*log) return;
  std::ofstream(log, std::ios::app) << nlohmann::json{{"title", title}, {"message", message}}.dump(
                                           -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    << '\n';
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void trace_command(CommandCall& call) {
  trace_start("command " + call.name);
  call.reply = [reply = std::move(call.reply), name = call.name](Result<std::string> outcome) {
    trace_start("answer " + name);
    reply(std::move(outcome));
  };
}

}  // namespace platform::shell_test_hooks
