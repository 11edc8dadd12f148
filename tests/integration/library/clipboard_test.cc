// The GTK clipboard: copied files offered as a URI list, as the GNOME file
// managers' copied-files form and as text; text read back from a worker
// thread while the main loop runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/linux/clipboard_gtk.h"

namespace {

std::string offered(GtkClipboard* clipboard, const char* target) {
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (!data) return "<none>";
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  gtk_selection_data_free(data);
  return text;
}

TEST(GtkClipboardTest, OffersFilesThreeWaysAndReadsTextOffTheMainThread) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto port = platform::make_gtk_clipboard();
  ASSERT_TRUE(port->copy_files({"/tmp/a b.mp4", "/tmp/c.mp4"}));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The URI list percent-encodes the space and ends every line with CRLF. The GNOME form starts
  // with "copy" and uses bare newlines with no final one. The plain text lists the paths as given.
  EXPECT_EQ(offered(clipboard, "text/uri-list"), "file:///tmp/a%20b.mp4\r\nfile:///tmp/c.mp4\r\n");
  EXPECT_EQ(offered(clipboard, "x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.mp4\nfile:///tmp/c.mp4");
  EXPECT_EQ(offered(clipboard, "UTF8_STRING"), "/tmp/a b.mp4\n/tmp/c.mp4");

  gtk_clipboard_set_text(clipboard, "https://youtu.be/x\n\n", -1);
  // text() runs on a worker thread while this thread keeps iterating the default main context, so
  // the clipboard request can be answered. done ends the loop once text() returns.
  std::atomic<bool> done = false;
  auto text = std::async(std::launch::async, [&] {
    auto read = port->text();
    done = true;
    return read;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE);
  const auto read = text.get();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "https://youtu.be/x\n\n");
}

}  // namespace
