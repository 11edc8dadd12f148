#include "platform/linux/tray_appindicator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

constexpr const char* kRing =
    "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
    "<circle cx='12' cy='12' r='8' fill='none' stroke='#000' stroke-width='3'/></svg>";

// The items of the tray menus GTK keeps among its toplevel windows.
std::vector<GtkWidget*> menu_items() {
  std::vector<GtkWidget*> items;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window; window = window->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* entry = entries; entry; entry = entry->next) {
      items.push_back(GTK_WIDGET(entry->data));
    }
    g_list_free(entries);
  }
  g_list_free(windows);
  return items;
}

// The menu lives on in GTK after the tray that made it: an item chosen then
// must not call back into the tray that is gone.
TEST(AppIndicatorTray, MenuItemsCallBackOnlyWhileTheTrayLives) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  test_support::TempDir dir;
  std::vector<std::string> chosen;
  std::vector<GtkWidget*> items;
  {
    auto tray = make_appindicator_tray(dir.path());
    ASSERT_TRUE(tray->build(
        TraySpec{.id = "mivra-test",
                 .icon_svg = kRing,
                 .menu = {{"open", "Open Mivra"}},
                 .on_menu = [&chosen](std::string_view id) { chosen.emplace_back(id); }}));
    items = menu_items();
    ASSERT_EQ(items.size(), 1u);
    g_object_ref(items[0]);
    gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
    EXPECT_EQ(chosen, std::vector<std::string>{"open"});
  }
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  EXPECT_EQ(chosen, std::vector<std::string>{"open"});
  g_object_unref(items[0]);
}

}  // namespace
}  // namespace platform
