#pragma once
// What tests see of the running window and how they answer it: page scripts,
// a picture of the page, logged dialogs, the start trace of commands. Compiled
// in only with test hooks (gtk_shell_test_hooks.cc); otherwise these do nothing.
#include <string>

#include "platform/linux/gtk_shell.h"

typedef struct _WebKitWebView WebKitWebView;

namespace platform::shell_test_hooks {

#ifdef MIVRA_TEST_HOOKS
// Traces the view's loading and, once a page has loaded, runs the tests'
// page scripts and takes the picture they asked for.
void watch_view(WebKitWebView* view);
// Logs what a shown message dialog says and answers it as a user would.
void answer_dialog(GtkWidget* dialog, const std::string& title, const std::string& message);
// Traces a command request and its answer.
void trace_command(CommandCall& call);
#else
inline void watch_view(WebKitWebView*) {}
inline void answer_dialog(GtkWidget*, const std::string&, const std::string&) {}
inline void trace_command(CommandCall&) {}
#endif

}  // namespace platform::shell_test_hooks
