/*
 * Builds the GTK widgets behind a page's menus and items and decides, when a resource dies,
 * whether its widget dies too. GTK may go on using a widget after the page lets go of it, so both
 * destructors first cut the ties to the resource and destroy the widget only when nothing in GTK
 * holds it. Constructors and destructors share one counter of live widgets.
 */
#include "menu_resource.hpp"

#include <atomic>

namespace tavro::webview::core {

namespace {

std::atomic<std::size_t> g_live{0};

void count_finalized(gpointer, GObject*) {
  --g_live;
}

}  // namespace

void track(GtkWidget* widget) {
  ++g_live;
  // The weak notification runs at the widget's disposal and takes back the increment above.
  g_object_weak_ref(G_OBJECT(widget), count_finalized, nullptr);
}

std::size_t live_menu_widgets() {
  return g_live.load();
}

MenuResource::MenuResource(GtkMenuShell* made) : shell(GObjectRef<GtkMenuShell>::sink(made)) {
  track(GTK_WIDGET(shell.get()));
}

// A menu still in use by GTK (a submenu or a window's bar) stays with its
// holder; otherwise it goes, and its items live on only where a page still
// holds them.
MenuResource::~MenuResource() {
  GtkMenuShell* menu = shell.get();
  if (show_handler) g_signal_handler_disconnect(menu, show_handler);
  // A GtkMenu has a parent window of its own even when unused, so the attach widget tells whether
  // it is in use; for a bar the parent does.
  const bool attached = GTK_IS_MENU(menu) ? gtk_menu_get_attach_widget(GTK_MENU(menu)) != nullptr
                                          : gtk_widget_get_parent(GTK_WIDGET(menu)) != nullptr;
  if (!attached) {
    // Destroying a container destroys its children, so the items are taken out first.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next)
      gtk_container_remove(GTK_CONTAINER(menu), GTK_WIDGET(child->data));
    g_list_free(children);
    gtk_widget_destroy(GTK_WIDGET(menu));
  }
}

MenuItemResource::MenuItemResource(ItemKind kind_, std::string id_, const std::string& text)
    : kind(kind_), id(std::move(id_)) {
  if (kind == ItemKind::Separator) {
    item = GObjectRef<GtkWidget>::sink(gtk_separator_menu_item_new());
  } else {
    item = GObjectRef<GtkWidget>::sink(kind == ItemKind::Check ? gtk_check_menu_item_new()
                                                               : gtk_menu_item_new());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    icon = gtk_image_new();
    label = gtk_accel_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item.get());
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item.get()), box);
    gtk_widget_show(box);
    gtk_widget_show(label);
    // Keeps a show_all on the menu from revealing an empty icon.
    gtk_widget_set_no_show_all(icon, TRUE);
  }
  gtk_widget_show(item.get());
  track(item.get());
}

MenuItemResource::~MenuItemResource() {
  GtkWidget* widget = item.get();
  // The widget may stay in a menu, where rid_of must no longer find a dead rid.
  g_object_set_data(G_OBJECT(widget), kResourceIdKey, nullptr);
  if (activate_handler) g_signal_handler_disconnect(widget, activate_handler);
  if (accel_group && accel_key)
    gtk_widget_remove_accelerator(widget, accel_group.get(), accel_key, accel_mods);
  if (!gtk_widget_get_parent(widget)) gtk_widget_destroy(widget);
}

}  // namespace tavro::webview::core
