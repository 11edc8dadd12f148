#pragma once
// GTK implementations of the ports the page's shell services use: the file
// chooser, drags out of the window and window moves started from the page,
// and files dragged onto the web view.
#include <memory>

#include "platform/drag_out.h"
#include "platform/file_dialog.h"
#include "platform/file_drops.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

// GtkFileChooserNative over `parent`.
std::shared_ptr<FileDialog> make_gtk_file_dialog(GtkWidget* parent);

// Watches button presses on `view`; drags and moves use the last one.
std::shared_ptr<ViewGestures> make_gtk_view_gestures(GtkWidget* window, GtkWidget* view);

// Drag events over `view` with the paths of the files dragged.
std::shared_ptr<FileDrops> make_gtk_file_drops(GtkWidget* view);

}  // namespace platform
