/*
 * Implements three page-facing ports with GTK: a native file chooser, gestures started from
 * presses on the web view, and files dragged over the view. The gestures are file drags out of the
 * window, window moves and maximize toggling. Each class holds its widgets through WidgetRef, so a
 * destroyed widget reads as null instead of dangling. GtkViewGestures keeps a copy of the last
 * button press on the view; start_drag and start_window_drag both build on that copy, and both
 * then send the view a synthetic release. GtkFileDrops turns GTK's drag signals into Enter, Over,
 * Drop and Leave events for its subscribers, deferring Leave to an idle callback so a leave that a
 * drop follows is never reported.
 */
#include "platform/linux/desktop_ports_gtk.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

// A widget pointer that turns null when GTK destroys the widget.
class WidgetRef {
 public:
  // GObject writes null into widget_ when the widget is finalized; the destructor unregisters only
  // while the widget is still alive, because a finalized one has already dropped the weak pointer.
  explicit WidgetRef(GtkWidget* widget) : widget_(widget) {
    if (widget_)
      g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  ~WidgetRef() {
    if (widget_) {
      g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    }
  }
  // The weak pointer is registered at this object's own address, so a copy would hold a pointer
  // nothing ever nulls.
  WidgetRef(const WidgetRef&) = delete;
  WidgetRef& operator=(const WidgetRef&) = delete;
  GtkWidget* get() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// ---- File chooser ------------------------------------------------------------

class GtkFileDialog final : public FileDialog {
 public:
  explicit GtkFileDialog(GtkWidget* parent) : parent_(parent) {}

  // With test hooks built in and the variable set, no chooser appears. Each call appends its title
  // and directory flag as one JSON line to the log, if one is named. Blank lines among the
  // scripted paths are skipped.
  void open(const OpenDialogOptions& options,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
#ifdef MIVRA_TEST_HOOKS
    // Tests answer the chooser: one path per line, an empty value cancels.
    if (const char* scripted = std::getenv("MIVRA_TEST_FILE_DIALOG")) {
      if (const char* log = std::getenv("MIVRA_TEST_DIALOG_LOG"); log && *log) {
        std::ofstream(log, std::ios::app)
            << nlohmann::json{{"title", options.title}, {"directory", options.directory}}.dump()
            << '\n';
      }
      std::vector<std::string> paths;
      std::istringstream lines(scripted);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) paths.push_back(line);
      }
      if (paths.empty()) return done(std::nullopt);
      return done(std::move(paths));
    }
#endif
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* parent = parent_.get();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, options.multiple);
    gtk_file_chooser_set_local_only(files, TRUE);
    // A default path that is an existing folder opens the chooser in it; any other path is
    // preselected as a file name.
    if (options.default_path) {
      if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(files, options.default_path->c_str());
      } else {
        gtk_file_chooser_set_filename(files, options.default_path->c_str());
      }
    }
    for (const FileFilter& wanted : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, wanted.name.c_str());
      for (const std::string& pattern : filter_patterns(wanted)) {
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
    }
    // The callback is moved to the heap and passed as the signal's user data; the response handler
    // calls it once, deletes it and drops the chooser reference taken by
    // gtk_file_chooser_native_new.
    auto* callback =
        new std::function<void(std::optional<std::vector<std::string>>)>(std::move(done));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* done =
              static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(data);
          std::optional<std::vector<std::string>> chosen;
          // Cancel, close, or accept with no file names all answer nullopt.
          if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = names; item; item = item->next) {
              paths.emplace_back(static_cast<char*>(item->data));
            }
            g_slist_free_full(names, g_free);
            if (!paths.empty()) chosen = std::move(paths);
          }
          (*done)(std::move(chosen));
          delete done;
          g_object_unref(dialog);
        }),
        callback);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  WidgetRef parent_;
};

// ---- Gestures on the view ------------------------------------------------------

class GtkViewGestures final : public ViewGestures {
 public:
  // The press handler gets `this` as its data; the destructor disconnects it while the view is
  // still alive.
  GtkViewGestures(GtkWidget* window, GtkWidget* view) : window_(window), view_(view) {
    if (view) {
      press_handler_ = g_signal_connect(view, "button-press-event",
                                        G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) {
                                          static_cast<GtkViewGestures*>(self)->remember(event);
                                          return FALSE;  // the page still gets its press
                                        }),
                                        this);
    }
  }

  ~GtkViewGestures() override {
    if (view_.get() && press_handler_) g_signal_handler_disconnect(view_.get(), press_handler_);
    if (press_) gdk_event_free(press_);
  }

  void start_drag(std::vector<std::filesystem::path> files, std::string icon_png,
                  std::function<void(Result<DragOutcome>)> done) override {
    GtkWidget* source = window_.get();
    // A drag needs a live window and a press already seen on the view.
    if (!source || !press_) return done(fail(std::string(kNoPress)));
    // One drag at a time: drag_ stays set from here until finish or a failed start.
    if (drag_) return done(fail(std::string("Another drag is still going on")));
    // Let go before the drag could begin: begun now, it would stick to the
    // pointer and drop the files wherever the next click lands.
    if (!button_held()) return done(DragOutcome::Cancelled);

    drag_ = std::make_unique<Drag>();
    drag_->done = std::move(done);
    // A path that g_filename_to_uri rejects, such as a relative one, is left out silently.
    for (const auto& file : files) {
      if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
        drag_->uris.emplace_back(uri);
        g_free(uri);
      }
    }
    // Hooked on the window, the drag's source, and kept so that disconnect can unhook them when
    // the drag ends.
    drag_->handlers = {
        g_signal_connect(
            source, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                           gpointer self) { static_cast<GtkViewGestures*>(self)->provide(data); }),
            this),
        g_signal_connect(source, "drag-failed",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self) {
                           // drag-failed comes before drag-end, so finish reads this flag and
                           // reports Cancelled; returning FALSE leaves the failure to GTK's
                           // default handling.
                           static_cast<GtkViewGestures*>(self)->drag_->failed = true;
                           return FALSE;
                         }),
                         this),
        g_signal_connect(source, "drag-end",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                           static_cast<GtkViewGestures*>(self)->finish();
                         }),
                         this),
    };

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // press_ is always a GDK_BUTTON_PRESS copy, because remember keeps no other type.
    GdkEventButton* press = reinterpret_cast<GdkEventButton*>(press_);
    // Copy only: a move would let a file manager take the clip out of the library.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(
        source, targets, GDK_ACTION_COPY, static_cast<gint>(press->button), press_, -1, -1);
    gtk_target_list_unref(targets);
    // The handlers are unhooked and the callback taken out before drag_ is cleared, so the
    // callback runs with no drag pending and may start another.
    if (!context) {
      disconnect();
      auto failed = std::move(drag_->done);
      drag_.reset();
      return failed(fail(std::string("The drag could not start")));
    }
    // The hotspot is the icon's centre: a 64 × 48 image grabs at (32, 24). If the PNG does not
    // decode, GTK's default drag icon stays.
    if (GdkPixbuf* icon = decode_png(icon_png)) {
      gtk_drag_set_icon_pixbuf(context, icon, gdk_pixbuf_get_width(icon) / 2,
                               gdk_pixbuf_get_height(icon) / 2);
      g_object_unref(icon);
    }
  }

  Status start_window_drag() override {
    GtkWidget* window = window_.get();
    if (!window || !press_) return fail(std::string(kNoPress));
    auto* press = reinterpret_cast<GdkEventButton*>(press_);
    // The move starts from the press's button, screen position and time, so it picks up where that
    // press left the pointer.
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press->button),
                               static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                               press->time);
    // The move owns the pointer from here: the view never sees the button come up.
    release_view_button();
    return {};
  }

  Status toggle_maximize() override {
    GtkWidget* window = window_.get();
    if (!window) return fail(std::string("Mivra window is unavailable"));
    // Each call flips the window between maximized and restored.
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
    return {};
  }

 private:
  static constexpr std::string_view kNoPress = "Press and hold on the item before dragging it";

  // Lives from start_drag until drag-end runs finish, or until the drag fails to start.
  struct Drag {
    std::vector<std::string> uris;
    std::vector<gulong> handlers;
    bool failed = false;
    std::function<void(Result<DragOutcome>)> done;
  };

  // Returns a new reference that the caller unrefs; the loader owns its pixbuf, so the pixbuf is
  // referenced before the loader goes. The loader is closed on the failure path too, since it
  // should be closed before it is freed.
  static GdkPixbuf* decode_png(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* image = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      image = gdk_pixbuf_loader_get_pixbuf(loader);
      if (image) g_object_ref(image);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return image;
  }

  // Buttons 1 to 5 map to consecutive mask bits: button 3 gives GDK_BUTTON1_MASK << 2,
  // GDK_BUTTON3_MASK. Any other button gives 0, so it never counts as held.
  static GdkModifierType button_mask(guint button) {
    return button >= 1 && button <= 5 ? GdkModifierType(GDK_BUTTON1_MASK << (button - 1))
                                      : GdkModifierType(0);
  }

  // Whether the button of the last press is still down, asked of the display.
  bool button_held() const {
    auto* press = reinterpret_cast<GdkEventButton*>(press_);
    GdkDevice* device = gdk_event_get_device(press_);
    // With no device or window to ask, the button counts as released and start_drag answers
    // Cancelled.
    if (!device || !press->window) return false;
    GdkModifierType state{};
    gdk_window_get_device_position(press->window, device, nullptr, nullptr, &state);
    return (state & button_mask(press->button)) != 0;
  }

  // Only single presses replace the copy; double- and triple-click events keep the earlier press.
  // The old copy is freed first.
  void remember(GdkEvent* event) {
    if (event->type != GDK_BUTTON_PRESS) return;
    if (press_) gdk_event_free(press_);
    press_ = gdk_event_copy(event);
  }

  // gtk_selection_data_set_uris wants a null-terminated array; it points into drag_->uris, which
  // outlives the call.
  void provide(GtkSelectionData* data) {
    if (!drag_) return;
    std::vector<gchar*> uris;
    for (auto& uri : drag_->uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
  }

  // When the window is already gone its handlers went with it, so the ids are only dropped.
  void disconnect() {
    GtkWidget* source = window_.get();
    for (gulong handler : drag_->handlers) {
      if (source) g_signal_handler_disconnect(source, handler);
    }
    drag_->handlers.clear();
  }

  // drag_ is moved out before the callback runs, so a new drag can start from inside it; the
  // view's missed release is sent first.
  void finish() {
    if (!drag_) return;
    disconnect();
    release_view_button();
    auto drag = std::move(drag_);
    drag->done(drag->failed ? DragOutcome::Cancelled : DragOutcome::Dropped);
  }

  // A drag or a window move takes the pointer from the web view before its
  // button comes up, so the view would still count that button as held and
  // take the next press for a second button: the page would see a mousedown
  // but no pointerdown, and the next press-and-hold would start nothing. The
  // view gets the release it misses.
  void release_view_button() {
    GtkWidget* view = view_.get();
    if (!view || !press_) return;
    // The release copies the press's window, position and button; its state gains that button's
    // mask, since a release reports the buttons held just before it, its own included.
    GdkEvent* release = gdk_event_copy(press_);
    release->type = GDK_BUTTON_RELEASE;
    release->button.state |= button_mask(release->button.button);
    gtk_widget_event(view, release);
    gdk_event_free(release);
  }

  // Either widget may be destroyed before this object; gestures then fail or do nothing.
  WidgetRef window_;
  WidgetRef view_;
  gulong press_handler_ = 0;
  GdkEvent* press_ = nullptr;
  // Set only while a drag started by start_drag is under way.
  std::unique_ptr<Drag> drag_;
};

// ---- Files dragged onto the view ------------------------------------------------

class GtkFileDrops final : public FileDrops {
 public:
  explicit GtkFileDrops(GtkWidget* view) : view_(view) {
    if (!view) return;
    // The web view asks for the dragged data itself; its uri list tells the paths.
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y,
                                    GtkSelectionData* data, guint, guint, gpointer self) {
                       static_cast<GtkFileDrops*>(self)->received(data, x, y);
                     }),
                     this);
    // A motion clears any pending leave; Over is sent only after an Enter, while paths are known.
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                    gpointer self) -> gboolean {
                       auto* drops = static_cast<GtkFileDrops*>(self);
                       drops->leave_pending_ = false;
                       if (drops->paths_)
                         drops->emit({DropEvent::Type::Over, double(x), double(y), {}});
                       return FALSE;
                     }),
                     this);
    g_signal_connect(
        view, "drag-drop",
        G_CALLBACK(
            +[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) -> gboolean {
              auto* drops = static_cast<GtkFileDrops*>(self);
              drops->leave_pending_ = false;
              // Taking the paths out ends the drag here; returning FALSE leaves the drop to the
              // web view's own handling.
              if (auto paths = std::exchange(drops->paths_, std::nullopt)) {
                drops->emit({DropEvent::Type::Drop, double(x), double(y), std::move(*paths)});
              }
              return FALSE;
            }),
        this);
    // GTK sends a leave just before a drop: only a leave with no drop after it ends the drag.
    g_signal_connect(view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                       auto* drops = static_cast<GtkFileDrops*>(self);
                       // The leave is checked in an idle callback: leave, then drop, clears the
                       // flag before the idle runs, so only Drop is reported; a bare leave clears
                       // the paths and sends Leave.
                       drops->leave_pending_ = true;
                       g_idle_add(
                           [](gpointer data) -> gboolean {
                             auto* drops = static_cast<GtkFileDrops*>(data);
                             if (drops->leave_pending_) {
                               drops->leave_pending_ = false;
                               if (drops->paths_) {
                                 drops->paths_.reset();
                                 drops->emit({DropEvent::Type::Leave, 0, 0, {}});
                               }
                             }
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }),
                     this);
  }

  void subscribe(std::function<void(const DropEvent&)> sink) override {
    sinks_.push_back(std::move(sink));
  }

 private:
  void received(GtkSelectionData* data, gint x, gint y) {
    // Only URIs that name local files become paths. Only the first non-empty list of a drag
    // counts, so Enter is sent once, at the first position the data arrives.
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
    if (paths.empty() || paths_) return;
    paths_ = paths;
    emit({DropEvent::Type::Enter, double(x), double(y), std::move(paths)});
  }

  void emit(const DropEvent& event) {
    // Each subscriber gets every event, in subscription order.
    for (auto& sink : sinks_) sink(event);
  }

  WidgetRef view_;
  std::vector<std::function<void(const DropEvent&)>> sinks_;
  // Set while a drag with known paths is over the view; Over, Drop and Leave are sent only while
  // it is set.
  std::optional<std::vector<std::string>> paths_;  // of the drag over the view
  bool leave_pending_ = false;
};

}  // namespace

std::shared_ptr<FileDialog> make_gtk_file_dialog(GtkWidget* parent) {
  return std::make_shared<GtkFileDialog>(parent);
}

std::shared_ptr<ViewGestures> make_gtk_view_gestures(GtkWidget* window, GtkWidget* view) {
  return std::make_shared<GtkViewGestures>(window, view);
}

std::shared_ptr<FileDrops> make_gtk_file_drops(GtkWidget* view) {
  return std::make_shared<GtkFileDrops>(view);
}

}  // namespace platform
