// A plain GTK window at a known place, the other application of a real drag:
//
//   drop_target X Y W H accept LOG
//     takes text/uri-list drops; each drop appends one JSON line to LOG with
//     the uri list, the action taken and the actions the source offered. The
//     pointer entering the window with a drag appends {"event": "enter"}.
//   drop_target X Y W H offer LOG PATH...
//     a drag the pointer starts on the window offers the PATHs as
//     text/uri-list; the start and the end of each drag append a JSON line
//     to LOG.
//
// Without a window manager the window lands exactly where it is put.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string LOG;
std::vector<std::string> URIS;
bool OVER = false;  // a drag is over the window

void note(const nlohmann::json& line) {
  std::ofstream(LOG, std::ios::app) << line.dump() << '\n' << std::flush;
}

nlohmann::json action_names(GdkDragAction actions) {
  nlohmann::json names = nlohmann::json::array();
  if (actions & GDK_ACTION_COPY) names.push_back("copy");
  if (actions & GDK_ACTION_MOVE) names.push_back("move");
  if (actions & GDK_ACTION_LINK) names.push_back("link");
  if (actions & GDK_ACTION_ASK) names.push_back("ask");
  return names;
}

// Both sides speak text/uri-list, copy or move, as a file manager does: the
// drop side takes whichever the source suggests.
GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
constexpr auto kFileActions = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE);

void accept_drops(GtkWidget* window) {
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, kUriList, 1, kFileActions);
  g_signal_connect(window, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
                     if (!OVER) note({{"event", "enter"}});
                     OVER = true;
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "drag-leave",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer) { OVER = false; }),
                   nullptr);
  g_signal_connect(window, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint,
                                  GtkSelectionData* data, guint, guint, gpointer) {
                     nlohmann::json uris = nlohmann::json::array();
                     if (gchar** list = gtk_selection_data_get_uris(data)) {
                       for (gchar** uri = list; *uri; ++uri) uris.push_back(*uri);
                       g_strfreev(list);
                     }
                     note({{"event", "drop"},
                           {"uris", uris},
                           {"action", action_names(gdk_drag_context_get_selected_action(context))},
                           {"offered", action_names(gdk_drag_context_get_actions(context))}});
                   }),
                   nullptr);
}

void offer_files(GtkWidget* window) {
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, kUriList, 1, kFileActions);
  g_signal_connect(window, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     note({{"event", "begin"}});
                   }),
                   nullptr);
  g_signal_connect(
      window, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        std::vector<gchar*> uris;
        for (auto& uri : URIS) uris.push_back(uri.data());
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
      }),
      nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     note({{"event", "end"}});
                   }),
                   nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s X Y W H accept LOG | X Y W H offer LOG PATH...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[5];
  LOG = argv[6];
  for (int at = 7; at < argc; ++at) {
    gchar* uri = g_filename_to_uri(argv[at], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "not an absolute path: %s\n", argv[at]);
      return 2;
    }
    URIS.emplace_back(uri);
    g_free(uri);
  }
  if (mode != "accept" && mode != "offer") return 2;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ("drop target " + mode).c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (mode == "accept") {
    accept_drops(window);
  } else {
    offer_files(window);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
