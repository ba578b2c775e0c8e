/*
 * Puts menus on screen with GTK: as a popup at the pointer, as a window's menu bar, or as a
 * submenu that lists the open windows. A menu starts as a GtkMenu and is turned into a GtkMenuBar
 * when a role puts it in a window, after which it can no longer pop up. The window's web view then
 * moves into a vertical box that later bars reuse. Accelerator groups are kept apart from this,
 * one per window label, until that window is destroyed.
 */
#include "menu_bar.hpp"

#include <map>

#include "resource_budget.hpp"
#include "window_access.hpp"

namespace tavro::webview::core {

namespace {

// Keys of marks set on widgets made here; only their presence is tested, so the value 1 carries
// nothing.
constexpr const char* kMenuBox = "tavro-menu-box";
constexpr const char* kWindowEntry = "tavro-window-entry";

std::map<std::string, GObjectRef<GtkAccelGroup>>& accel_groups() {
  static std::map<std::string, GObjectRef<GtkAccelGroup>> groups;
  return groups;
}

// A snapshot, so callers may remove or destroy children while looping over it. The pointers are
// borrowed; only the list nodes are freed.
std::vector<GtkWidget*> children_of(GtkContainer* container) {
  std::vector<GtkWidget*> children;
  GList* list = gtk_container_get_children(container);
  for (GList* child = list; child; child = child->next) children.push_back(GTK_WIDGET(child->data));
  g_list_free(list);
  return children;
}

// The window's vertical box (bar above the web view), made on first use by
// moving the web view into it.
GtkBox* menu_box(WindowRecord& record) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(record.window));
  if (child && g_object_get_data(G_OBJECT(child), kMenuBox)) return GTK_BOX(child);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data(G_OBJECT(box), kMenuBox, GINT_TO_POINTER(1));
  // Removal drops the window's reference, so this one keeps the web view alive until the box takes
  // it.
  auto view = GObjectRef<GtkWidget>::retain(GTK_WIDGET(record.view));
  gtk_container_remove(GTK_CONTAINER(record.window), view.get());
  // Packed from the end and expanding, so a bar packed from the start sits above it at its natural
  // height.
  gtk_box_pack_end(GTK_BOX(box), view.get(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(record.window), box);
  gtk_widget_show(box);
  return GTK_BOX(box);
}

// Turns the menu's GtkMenu into a GtkMenuBar holding the same items.
void become_bar(MenuResource& menu) {
  if (GTK_IS_MENU_BAR(menu.shell.get())) return;
  auto bar = GObjectRef<GtkMenuShell>::sink(GTK_MENU_SHELL(gtk_menu_bar_new()));
  track(GTK_WIDGET(bar.get()));
  for (GtkWidget* child : children_of(GTK_CONTAINER(menu.shell.get()))) {
    auto moved = GObjectRef<GtkWidget>::retain(child);
    gtk_container_remove(GTK_CONTAINER(menu.shell.get()), child);
    gtk_menu_shell_append(bar.get(), child);
  }
  // Must come before the old shell is destroyed. The items have left it by now, so they are not
  // destroyed with it.
  resource_budget().move_charge(G_OBJECT(menu.shell.get()), G_OBJECT(bar.get()));
  gtk_widget_destroy(GTK_WIDGET(menu.shell.get()));
  menu.shell = std::move(bar);
  gtk_widget_show(GTK_WIDGET(menu.shell.get()));
}

// Runs each time the menu is shown: entries from the last showing go, the page's own items stay,
// and fresh entries follow them.
void list_windows(GtkWidget* shell, gpointer data) {
  auto state = static_cast<MenuResource*>(data)->app.lock();
  for (GtkWidget* child : children_of(GTK_CONTAINER(shell)))
    if (g_object_get_data(G_OBJECT(child), kWindowEntry)) gtk_widget_destroy(child);
  if (!state) return;
  AppHandle app(state);
  for (auto& record : all_records(app)) {
    const char* title = gtk_window_get_title(record->window);
    // A null or empty title falls back to the label: a window "main" titled "" is listed as
    // "main".
    GtkWidget* entry = gtk_menu_item_new_with_label(title && *title ? title : record->label.c_str());
    g_object_set_data(G_OBJECT(entry), kWindowEntry, GINT_TO_POINTER(1));
    // Tied to the window object, so an entry left over after its window is finalized does nothing.
    g_signal_connect_object(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer window) {
                              gtk_window_present(GTK_WINDOW(window));
                            }),
                            record->window, GConnectFlags(0));
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
  }
}

}  // namespace

// Empty for an unknown label; otherwise the same group on every call.
GObjectRef<GtkAccelGroup> window_accel_group(AppHandle& app, const std::string& label) {
  auto record = record_of(app, label);
  if (!record) return {};
  auto& groups = accel_groups();
  if (auto found = groups.find(label); found != groups.end()) return found->second;
  auto group = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(record->window, group.get());
  groups.emplace(label, group);
  if (auto window = app.get_webview_window(label))
    (void)window->on_window_event([label](const WindowEvent& event) {
      // Without this, a later window with the same label would get a group that was never added to
      // it.
      if (event.kind == WindowEventKind::Destroyed) accel_groups().erase(label);
    });
  return group;
}

std::expected<void, std::string> popup_menu(AppHandle& app, const std::string& label, MenuResource& menu) {
  if (!GTK_IS_MENU(menu.shell.get())) return std::unexpected(std::string("menu is a menu bar"));
  auto record = record_of(app, label);
  // Also null for a window not yet realized, which is answered as not found.
  GdkWindow* window = record ? gtk_widget_get_window(GTK_WIDGET(record->window)) : nullptr;
  if (!window) return std::unexpected(std::string("window not found"));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  // Stays at the window's top left corner if there is no pointer device.
  int x = 0, y = 0;
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu.shell.get()), window, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

// Help and Windows leave the menu a GtkMenu and never look at the label; the other roles place it
// in the window as its bar.
std::expected<void, std::string> give_role(AppHandle& app, const std::string& label, MenuResource& menu,
                                           MenuRole role) {
  if (GTK_IS_MENU(menu.shell.get()) && gtk_menu_get_attach_widget(GTK_MENU(menu.shell.get())) &&
      (role == MenuRole::App || role == MenuRole::Window))
    return std::unexpected(std::string("menu is a submenu"));
  if (role == MenuRole::Help || role == MenuRole::Windows) {
    if (!GTK_IS_MENU(menu.shell.get())) return std::unexpected(std::string("menu is a menu bar"));
    // Connected once per menu, since a second handler would rebuild the list twice per showing.
    if (role == MenuRole::Windows && !menu.show_handler) {
      menu.app = app.state_root();
      menu.show_handler = g_signal_connect(menu.shell.get(), "show", G_CALLBACK(list_windows), &menu);
    }
    menu.role = role;
    return {};
  }
  // Checked before the conversion, which is not undone, so a refused call leaves the menu
  // unchanged.
  auto record = record_of(app, label);
  if (!record || !record->view) return std::unexpected(std::string("window not found"));
  become_bar(menu);
  GtkBox* box = menu_box(*record);
  // Any other bar leaves the box, so a window shows one at a time.
  for (GtkWidget* child : children_of(GTK_CONTAINER(box)))
    if (GTK_IS_MENU_BAR(child) && child != GTK_WIDGET(menu.shell.get()))
      gtk_container_remove(GTK_CONTAINER(box), child);
  // A bar still in another window's box must leave it first, as a widget has one parent; one
  // already in this box stays put.
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(menu.shell.get()));
  if (parent && parent != GTK_WIDGET(box))
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(menu.shell.get()));
  if (parent != GTK_WIDGET(box)) gtk_box_pack_start(box, GTK_WIDGET(menu.shell.get()), FALSE, FALSE, 0);
  menu.role = role;
  return {};
}

}  // namespace tavro::webview::core
