/*
 * Puts file lists on the GTK clipboard and reads its text for a caller that waits for it.
 * copy_files builds an Offer of file URIs and display text and hands it to GTK with three kinds of
 * targets. GTK then calls give to render whichever kind is asked for, and forget to delete the
 * Offer once the clipboard lets it go. text posts a request to the main loop and waits up to five
 * seconds on a condition variable in the shared Answers. loop_ended wakes every waiter and makes
 * later requests fail at once.
 */
#include "platform/linux/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/linux/gtk_shell.h"
#include "store/base/utf8.h"

namespace platform {
namespace {

// Info numbers given to the target list; give switches on them, and every text target shares
// kText.
enum Target : guint { kUriList, kGnomeCopiedFiles, kText };

struct Offer {
  std::vector<std::string> uris;
  std::string text;
};

// Puts the separator between lines and, with `trailing`, after the last one: {"a","b"} with "\r\n"
// and trailing gives "a\r\nb\r\n"; an empty list gives "".
std::string joined(const std::vector<std::string>& lines, std::string_view separator,
                   bool trailing) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  if (trailing && !lines.empty()) out += separator;
  return out;
}

// text/uri-list gets CRLF-terminated lines; gnome-copied-files gets "copy" then the URIs separated
// by newlines, with none after the last; any text target gets the display text. Format 8 marks the
// data as bytes.
void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  std::string bytes;
  switch (info) {
    case kUriList:
      bytes = joined(offer->uris, "\r\n", true);
      break;
    case kGnomeCopiedFiles:
      bytes = "copy\n" + joined(offer->uris, "\n", false);
      break;
    default:
      gtk_selection_data_set_text(selection, offer->text.c_str(),
                                  static_cast<gint>(offer->text.size()));
      return;
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

// GTK's clear callback: from the moment the clipboard is taken, the Offer is GTK's to free through
// this.
void forget(GtkClipboard*, gpointer data) {
  delete static_cast<Offer*>(data);
}

// What text requests answer, each once, to whoever still waits; and whether
// the main loop that answers them has ended.
struct Answers {
  std::mutex mutex;
  std::condition_variable done;
  // Set once under the mutex and never reset.
  bool loop_ended = false;
};

// Shared by the waiting caller and GTK's callback, so whichever finishes last frees it; it holds
// Answers so the callback can still lock after a wait has timed out.
struct TextAnswer {
  std::shared_ptr<Answers> answers;
  std::optional<std::string> text;
};

class GtkClipboardPort final : public LoopClipboard {
 public:
  // The flag is set under the lock and the notify follows, so each waiter rechecks its predicate
  // and sees it.
  void loop_ended() override {
    {
      std::lock_guard lock(answers_->mutex);
      answers_->loop_ended = true;
    }
    answers_->done.notify_all();
  }

  Status copy_files(const std::vector<std::string>& paths) override {
    auto* offer = new Offer;
    std::vector<std::string> shown;
    for (const auto& path : paths) {
      offer->uris.push_back(file_uri(path));
      // The display text is the path decoded lossily, one path per line.
      shown.push_back(text::decode_lossy(path));
    }
    offer->text = joined(shown, "\n", false);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
    gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                        kGnomeCopiedFiles);
    gtk_target_list_add_text_targets(list, kText);
    gint count = 0;
    // gtk_clipboard_set_with_data copies the target table, so table and list are freed right after
    // the call.
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const gboolean taken = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count), give, forget, offer);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    // When setting fails GTK ignores the callbacks, so forget never runs and the Offer is deleted
    // here.
    if (!taken) {
      delete offer;
      return fail("Could not copy files to the clipboard");
    }
    // Paths handed to a clipboard manager outlive the application.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
  }

  Result<std::string> text() override {
    {
      std::lock_guard lock(answers_->mutex);
      // Once the loop has ended nothing would run the request, so fail without waiting.
      if (answers_->loop_ended) return fail(kUnreadable);
    }
    auto answer = std::make_shared<TextAnswer>(TextAnswer{answers_, std::nullopt});
    // Asked on the main thread and answered from GTK's callback: waiting there
    // for the text would spin a nested loop that runs other commands inside.
    run_on_main([answer] {
      // A heap copy of the shared pointer keeps the TextAnswer alive until GTK's callback, which
      // takes it back into a unique_ptr and frees it.
      auto* held = new std::shared_ptr<TextAnswer>(answer);
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::shared_ptr<TextAnswer>> held(
                static_cast<std::shared_ptr<TextAnswer>*>(data));
            Answers& answers = *(*held)->answers;
            std::lock_guard lock(answers.mutex);
            (*held)->text = text ? std::string(text) : std::string();
            answers.done.notify_all();
          },
          held);
    });
    std::unique_lock lock(answers_->mutex);
    // Wakes on an answer, on loop end, or after five seconds; a callback that comes later only
    // writes into the TextAnswer, which it still co-owns.
    answers_->done.wait_for(lock, std::chrono::seconds(5),
                            [&] { return answer->text.has_value() || answers_->loop_ended; });
    if (!answer->text) return fail(kUnreadable);
    return *answer->text;
  }

 private:
  static constexpr const char* kUnreadable = "Could not read the clipboard";
  // Shared so the callbacks and TextAnswers that outlive this port can still lock and notify.
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace

std::shared_ptr<LoopClipboard> make_gtk_clipboard() {
  return std::make_shared<GtkClipboardPort>();
}

}  // namespace platform
