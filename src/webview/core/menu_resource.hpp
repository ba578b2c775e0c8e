// Menus and menu items a page holds. A menu is a GtkMenu until it becomes a
// window's menu bar; an item is a GtkMenuItem (or check item) whose child is
// an icon beside an accelerator label.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <tavro/handle.hpp>

#include "resource_table.hpp"

namespace tavro::webview::core {

enum class MenuRole { Plain, App, Window, Help, Windows };

struct MenuResource : Resource {
  explicit MenuResource(GtkMenuShell* made);
  ~MenuResource() override;
  GObject* object() const override { return G_OBJECT(shell.get()); }
  GObjectRef<GtkMenuShell> shell;  // its floating reference sunk on creation
  MenuRole role = MenuRole::Plain;
  std::weak_ptr<struct AppState> app;  // set for a windows menu, which lists the windows
  gulong show_handler = 0;
};

enum class ItemKind { Normal, Check, Separator };

struct MenuItemResource : Resource {
  MenuItemResource(ItemKind kind, std::string id, const std::string& text);
  ~MenuItemResource() override;
  GObject* object() const override { return G_OBJECT(item.get()); }
  GObjectRef<GtkWidget> item;  // its floating reference sunk on creation
  // Children of the item, which keeps them: GtkAccelLabel and GtkImage (none
  // for separators); the image is hidden until an icon is set.
  GtkWidget* label = nullptr;
  GtkWidget* icon = nullptr;
  ItemKind kind;
  std::string id;
  std::string editing_command;  // default-menu items act on their page instead of reporting
  guint accel_key = 0;
  GdkModifierType accel_mods = GdkModifierType(0);
  GObjectRef<GtkAccelGroup> accel_group;  // the window group the accelerator is in
  gulong activate_handler = 0;
};

// The id under which a page holds a menu item, kept on the widget.
inline constexpr const char* kResourceIdKey = "tavro-resource";

// Counts `widget` among the live objects until it is finalized.
void track(GtkWidget* widget);

// Counts GTK objects a page made that are still alive (for leak checks).
std::size_t live_menu_widgets();

}  // namespace tavro::webview::core
