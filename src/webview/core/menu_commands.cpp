// Menus: menus and items, their texts, states, accelerators and icons; pop-up
// menus and a window's menu bar. An activated item reports "tavro://menu"
// {id, rid} to the page that made it.
#include "../app_state.hpp"
#include "core_args.hpp"
#include "core_set.hpp"
#include "image_resource.hpp"
#include "menu_bar.hpp"
#include "menu_resource.hpp"
#include "resource_budget.hpp"

namespace tavro::webview::core {

namespace {

// Travels with the signal handler as its user data. It names the page by label and the item by rid
// rather than by pointer, so each activation looks both up afresh, and the weak pointer means a
// connected handler does not keep AppState alive.
struct Activation {
  std::weak_ptr<AppState> app;
  std::string owner;
  std::uint64_t rid;
};

// Destroy notifier of the signal closure: it runs when the handler is disconnected or the widget
// goes away, so the Activation needs no other owner.
void free_activation(gpointer data, GClosure*) {
  delete static_cast<Activation*>(data);
}

void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  auto state = activation->app.lock();
  if (!state) return;
  AppHandle app(state);
  auto window = app.get_webview_window(activation->owner);
  if (!window) return;
  auto item = resource_table().get<MenuItemResource>(*window, activation->rid);
  // The rid alone is not enough: the entry found must still wrap the very widget that fired.
  if (!item || item->item.get() != GTK_WIDGET(widget)) return;
  std::shared_ptr<WindowRecord> record;
  {
    // The lock covers just the map lookup. The copied shared_ptr keeps the record alive
    // afterwards, so WebKit and the event delivery are called with the lock released.
    std::lock_guard guard(state->windows_lock);
    if (auto found = state->windows.find(activation->owner); found != state->windows.end())
      record = found->second;
  }
  if (!record || record->destroyed || !record->view) return;
  // An item with an editing command stops here and never reports an event, even when the page is
  // listening.
  if (!item->editing_command.empty())
    return webkit_web_view_execute_editing_command(record->view, item->editing_command.c_str());
  // Without a listener registered on the page for this event, no payload is built.
  auto listening = record->page_listening.find("tavro://menu");
  if (listening == record->page_listening.end() || listening->second.empty()) return;
  Json payload{{"id", item->id}, {"rid", activation->rid}};
  // GTK's own "activate" handler flips a check item before connected handlers run, so the value
  // sent is the state after the click.
  if (item->kind == ItemKind::Check)
    payload["checked"] = bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->item.get())));
  // With the replace handler, bytes that are not valid UTF-8 are substituted; by default dump
  // would throw, here inside a GTK signal callback.
  deliver_page_event(*record, Json{{"event", "tavro://menu"}, {"payload", payload}}.dump(
                                  -1, ' ', false, Json::error_handler_t::replace));
}

// Gives a finished item its rid and connects its handler. It comes last in building an item: the
// rid is needed for both the widget's data and the Activation, and changes made before the handler
// exists report nothing to the page.
std::expected<std::uint64_t, std::string> hold_item(InvokeRequest& request, AppHandle& app,
                                                    std::shared_ptr<MenuItemResource> item) {
  auto rid = resource_table().add(request.webview, item);
  if (!rid) return rid;
  // Lets rid_of get from a bare GtkWidget back to the page's rid. The number itself is stored in
  // the pointer slot, so nothing has to be freed.
  g_object_set_data(G_OBJECT(item->item.get()), kResourceIdKey,
                    reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(*rid)));
  if (item->kind != ItemKind::Separator)
    item->activate_handler = g_signal_connect_data(
        item->item.get(), "activate", G_CALLBACK(on_activate),
        new Activation{app.state_root(), request.webview.label(), *rid}, free_activation, GConnectFlags(0));
  return rid;
}

// A missing or malformed id and an id the page does not hold both come back as null; the caller
// turns that into its own "not found" message.
std::shared_ptr<MenuResource> menu_arg(InvokeRequest& request, const char* key = "rid") {
  auto id = id_arg(request, key);
  return id ? resource_table().get<MenuResource>(request.webview, *id) : nullptr;
}

std::shared_ptr<MenuItemResource> item_arg(InvokeRequest& request, const char* key = "rid") {
  auto id = id_arg(request, key);
  return id ? resource_table().get<MenuItemResource>(request.webview, *id) : nullptr;
}

// Accepts GTK's form ("<Control>q") and the plus form ("CmdOrCtrl+Shift+Q").
std::optional<std::pair<guint, GdkModifierType>> parse_accelerator(const std::string& text) {
  // Text containing '<' is taken as GTK's form and goes to the GTK parser unchanged; other text is
  // rebuilt into that form token by token. For example "CmdOrCtrl+Shift+Q" becomes
  // "<Control><Shift>Q" and then "<Control><Shift>q".
  std::string gtk_form = text;
  if (text.find('<') == std::string::npos) {
    gtk_form.clear();
    std::size_t start = 0;
    while (true) {
      // The search begins one past the token's start, so a plus sign in first place counts as part
      // of the token: "Ctrl++" splits into "Ctrl" and "+".
      auto plus = text.find('+', start + 1);
      std::string token = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      // The last token is the key and is copied as it stands. Tokens before it must be modifiers,
      // so "Q+Ctrl" is refused at the "Q".
      if (plus == std::string::npos) {
        gtk_form += token;
        break;
      }
      std::string lower = token;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol")
        gtk_form += "<Control>";
      else if (lower == "shift")
        gtk_form += "<Shift>";
      else if (lower == "alt" || lower == "option")
        gtk_form += "<Alt>";
      else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command")
        gtk_form += "<Super>";
      else
        return std::nullopt;
      start = plus + 1;
    }
    if (gtk_form.size() > 1 && gtk_form.back() != '>') {
      // A single letter key is written in lower case in GTK's names.
      auto key_start = gtk_form.rfind('>') == std::string::npos ? 0 : gtk_form.rfind('>') + 1;
      // Only a key name of one character is lowered. Longer names such as "F5" or "Delete" are
      // case sensitive in GTK and stay as written.
      if (gtk_form.size() - key_start == 1)
        gtk_form[key_start] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(gtk_form[key_start])));
    } else if (gtk_form.size() == 1) {
      gtk_form[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(gtk_form[0])));
    }
  }
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accelerator_parse(gtk_form.c_str(), &key, &mods);
  // GTK reports a parse failure as key 0. This also catches text that ends without a key, such as
  // "Ctrl+".
  if (key == 0) return std::nullopt;
  return std::pair{key, mods};
}

// Replaces the item's accelerator, or clears it when the value is absent or null. The old one is
// taken off before the new one is examined, so a refused value leaves the item with no
// accelerator.
std::expected<void, std::string> set_accelerator(MenuItemResource& item, AppHandle& app,
                                                 const std::string& owner, const Json* value) {
  if (item.kind == ItemKind::Separator) {
    if (!value || value->is_null()) return {};
    return std::unexpected(std::string("a separator has no accelerator"));
  }
  // Removal needs the same group, key and modifiers that were used for adding, which is why the
  // item remembers all three.
  if (item.accel_group && item.accel_key)
    gtk_widget_remove_accelerator(item.item.get(), item.accel_group.get(), item.accel_key, item.accel_mods);
  // Key 0 marks the item as having no accelerator. It is reset before the early returns below, so
  // neither a later call nor the item's destructor removes the same accelerator twice.
  item.accel_key = 0;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(item.label), 0, GdkModifierType(0));
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return std::unexpected(std::string("invalid accelerator"));
  auto parsed = parse_accelerator(value->get<std::string>());
  if (!parsed) return std::unexpected(std::string("invalid accelerator"));
  // The group belongs to the window, so the shortcut works while that window has the focus,
  // without the menu being open.
  item.accel_group = window_accel_group(app, owner);
  if (!item.accel_group) return std::unexpected(std::string("window not found"));
  item.accel_key = parsed->first;
  item.accel_mods = parsed->second;
  // The accelerator emits "activate" on the item, so a key press takes the same path through
  // on_activate as a click.
  gtk_widget_add_accelerator(item.item.get(), "activate", item.accel_group.get(), item.accel_key,
                             item.accel_mods, GTK_ACCEL_VISIBLE);
  // The label shows the key it is told here; adding the accelerator to the widget and drawing it
  // are two separate steps that must agree.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(item.label), item.accel_key, item.accel_mods);
  return {};
}

// Shows an image the page already holds, given by its rid, or hides the icon when the value is
// absent or null. The icon widget is missing on separators alone, so the first test is in effect a
// test of the kind, and it refuses a null value too.
std::expected<void, std::string> set_icon(MenuItemResource& item, InvokeRequest& request, const Json* value) {
  if (!item.icon) return std::unexpected(std::string("a separator has no icon"));
  if (!value || value->is_null()) {
    gtk_image_clear(GTK_IMAGE(item.icon));
    gtk_widget_hide(item.icon);
    return {};
  }
  if (!value->is_number_unsigned()) return std::unexpected(std::string("invalid icon"));
  auto image = resource_table().get<ImageResource>(request.webview, value->get<std::uint64_t>());
  if (!image) return std::unexpected(std::string("image not found"));
  // The scaled copy is a new pixbuf that this scope owns; the GtkImage takes its own reference
  // below. The page's image resource stays as it was and may be closed afterwards.
  auto scaled =
      GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(image->pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
  gtk_image_set_from_pixbuf(GTK_IMAGE(item.icon), scaled.get());
  gtk_widget_show(item.icon);
  return {};
}

// Builds an item in full and hands it to the page as the last step. A rejection on the way drops
// the only reference to the item, whose destructor then destroys the widget, so the page never
// sees a half-made item.
void item_new(InvokeRequest& request, AppHandle& app) {
  // Asked first: an item refused after it took a submenu would take the submenu with it.
  if (auto room = resource_budget().admit(request.webview.label(), 1, 0); !room)
    return request.resolver.reject(room.error());
  const std::string kind_text = string_arg(request, "kind").value_or("normal");
  ItemKind kind;
  if (kind_text == "normal")
    kind = ItemKind::Normal;
  else if (kind_text == "check")
    kind = ItemKind::Check;
  else if (kind_text == "separator")
    kind = ItemKind::Separator;
  else
    return request.resolver.reject("invalid item kind");
  auto text = string_arg(request, "text");
  if (kind != ItemKind::Separator && !text) return request.resolver.reject("invalid text");
  auto item =
      std::make_shared<MenuItemResource>(kind, string_arg(request, "id").value_or(""), text.value_or(""));
  if (auto enabled = bool_arg(request, "enabled")) gtk_widget_set_sensitive(item->item.get(), *enabled);
  // Setting the state here is silent because the handler is connected later, in hold_item.
  if (auto checked = bool_arg(request, "checked"); checked && kind == ItemKind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->item.get()), *checked);
  if (const Json* submenu_id = member(request, "submenu")) {
    auto submenu = submenu_id->is_number_unsigned()
                       ? resource_table().get<MenuResource>(request.webview, submenu_id->get<std::uint64_t>())
                       : nullptr;
    // A submenu must be a menu held by this page, still a GtkMenu rather than a menu bar, and not
    // yet attached elsewhere, since GTK lets a menu hang from one widget at a time. A separator
    // cannot carry one.
    if (!submenu || !GTK_IS_MENU(submenu->shell.get()) ||
        gtk_menu_get_attach_widget(GTK_MENU(submenu->shell.get())) || kind == ItemKind::Separator)
      return request.resolver.reject("invalid submenu");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item->item.get()), GTK_WIDGET(submenu->shell.get()));
  }
  // This runs for separators as well: set_accelerator accepts an absent or null value for them and
  // refuses anything else.
  if (auto done = set_accelerator(*item, app, request.webview.label(), member(request, "accelerator")); !done)
    return request.resolver.reject(done.error());
  if (const Json* icon = member(request, "icon"))
    if (auto done = set_icon(*item, request, icon); !done) return request.resolver.reject(done.error());
  settle(request.resolver, hold_item(request, app, std::move(item)));
}

// Makes a menu, optionally filled with items the page already holds, and answers its rid. If an
// entry is refused, the new menu's destructor first takes out the items appended so far, so they
// stay usable by the page.
void new_menu(InvokeRequest& request, AppHandle&) {
  auto menu = std::make_shared<MenuResource>(GTK_MENU_SHELL(gtk_menu_new()));
  if (const Json* items = member(request, "items")) {
    if (!items->is_array()) return request.resolver.reject("invalid items");
    for (const Json& id : *items) {
      auto item = id.is_number_unsigned()
                      ? resource_table().get<MenuItemResource>(request.webview, id.get<std::uint64_t>())
                      : nullptr;
      // An item can sit in one menu at a time. The parent test also catches a repeated id: in [5,
      // 5] the second 5 already has this menu as its parent.
      if (!item || gtk_widget_get_parent(item->item.get())) return request.resolver.reject("invalid item");
      gtk_menu_shell_append(menu->shell.get(), item->item.get());
    }
  }
  settle(request.resolver, resource_table().add(request.webview, menu));
}

// An Edit menu whose items act on the page's own editing commands.
void new_default(InvokeRequest& request, AppHandle& app) {
  struct Entry {
    const char* id;
    const char* text;
    const char* command;
    const char* accelerator;
  };
  // A row with a null id stands for a separator.
  static const Entry entries[] = {
      {"undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
      {"redo", "Redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
      {nullptr, nullptr, nullptr, nullptr},
      {"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
      {"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
      {"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
      {"select_all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
  };
  // The items, the Edit item and the two menus: all or none.
  std::size_t objects = 3;
  // The six named rows make 9 with the three counted above; the separator is not a resource and is
  // left out.
  for (const Entry& entry : entries) objects += entry.id ? 1 : 0;
  if (auto room = resource_budget().admit(request.webview.label(), objects, 0); !room)
    return request.resolver.reject(room.error());
  auto edit = std::make_shared<MenuResource>(GTK_MENU_SHELL(gtk_menu_new()));
  for (const Entry& entry : entries) {
    if (!entry.id) {
      // This widget gets no resource and no rid, so the menu holds its only reference and a
      // listing of the menu shows null in its place.
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(edit->shell.get(), separator);
      continue;
    }
    // The editing command must be set on the item, or on_activate would treat it as an ordinary
    // one and report an event.
    auto item = std::make_shared<MenuItemResource>(ItemKind::Normal, entry.id, entry.text);
    item->editing_command = entry.command;
    Json accelerator = entry.accelerator;
    (void)set_accelerator(*item, app, request.webview.label(), &accelerator);
    // The append comes before hold_item, which takes the shared_ptr away.
    gtk_menu_shell_append(edit->shell.get(), item->item.get());
    if (auto held = hold_item(request, app, std::move(item)); !held)
      return request.resolver.reject(held.error());
  }
  // The answer is an outer menu with the single item "Edit", whose submenu is the menu built
  // above. That shape suits a menu bar, where the outer items are the visible titles.
  auto top = std::make_shared<MenuResource>(GTK_MENU_SHELL(gtk_menu_new()));
  auto edit_item = std::make_shared<MenuItemResource>(ItemKind::Normal, "edit", "Edit");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit_item->item.get()), GTK_WIDGET(edit->shell.get()));
  gtk_menu_shell_append(top->shell.get(), edit_item->item.get());
  if (auto held = resource_table().add(request.webview, edit); !held)
    return request.resolver.reject(held.error());
  if (auto held = hold_item(request, app, std::move(edit_item)); !held)
    return request.resolver.reject(held.error());
  // The page receives the outer menu's rid alone; it can reach the inner items by their text ids,
  // such as "copy", through core.menu.get.
  settle(request.resolver, resource_table().add(request.webview, top));
}

// Takes a snapshot, so callers may change the menu while they walk the result. The list is freed
// but the widgets are borrowed: the pointers hold no reference.
std::vector<GtkWidget*> children_of(GtkMenuShell* shell) {
  std::vector<GtkWidget*> children;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = list; child; child = child->next) children.push_back(GTK_WIDGET(child->data));
  g_list_free(list);
  return children;
}

// Null means that the widget has no resource behind it: it was never given one, or the resource
// has been destroyed and cleared the mark.
Json rid_of(GtkWidget* widget) {
  auto rid = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(widget), kResourceIdKey));
  return rid ? Json(static_cast<std::uint64_t>(rid)) : Json(nullptr);
}

// Shared by append and insert; no position means the end.
void insert_at(InvokeRequest& request, std::optional<std::size_t> position) {
  auto menu = menu_arg(request);
  auto item = item_arg(request, "item");
  if (!menu) return request.resolver.reject("menu not found");
  if (!item) return request.resolver.reject("item not found");
  if (gtk_widget_get_parent(item->item.get())) return request.resolver.reject("item is already in a menu");
  const std::size_t count = children_of(menu->shell.get()).size();
  // A position equal to the count is allowed and appends: with 3 children, 0 to 3 are valid. The
  // count includes separators that have no rid.
  if (position && *position > count) return request.resolver.reject("position out of range");
  gtk_menu_shell_insert(menu->shell.get(), item->item.get(), position ? static_cast<int>(*position) : -1);
  request.resolver.resolve(nullptr);
}

void append(InvokeRequest& request, AppHandle&) {
  insert_at(request, std::nullopt);
}

void insert(InvokeRequest& request, AppHandle&) {
  auto position = id_arg(request, "position");
  if (!position) return request.resolver.reject("invalid position");
  insert_at(request, static_cast<std::size_t>(*position));
}

void remove(InvokeRequest& request, AppHandle&) {
  auto menu = menu_arg(request);
  auto item = item_arg(request, "item");
  if (!menu) return request.resolver.reject("menu not found");
  if (!item) return request.resolver.reject("item not found");
  // An item that is in another menu, or in none, is not an error; the answer is false and nothing
  // changes.
  if (gtk_widget_get_parent(item->item.get()) != GTK_WIDGET(menu->shell.get()))
    return request.resolver.resolve(false);
  // The container drops its reference, but the item's resource keeps its own, so the page can
  // insert the item again later.
  gtk_container_remove(GTK_CONTAINER(menu->shell.get()), item->item.get());
  request.resolver.resolve(true);
}

// Answers the removed item's id (null when the page no longer holds it).
void remove_at(InvokeRequest& request, AppHandle&) {
  auto menu = menu_arg(request);
  auto position = id_arg(request, "position");
  if (!menu) return request.resolver.reject("menu not found");
  if (!position) return request.resolver.reject("invalid position");
  auto children = children_of(menu->shell.get());
  // Unlike insertion, the position must name an existing child, so with 3 children the last valid
  // one is 2.
  if (*position >= children.size()) return request.resolver.reject("position out of range");
  GtkWidget* child = children[*position];
  // Read before the removal, because the menu may hold the last reference and the child pointer
  // would then dangle.
  Json rid = rid_of(child);
  gtk_container_remove(GTK_CONTAINER(menu->shell.get()), child);
  request.resolver.resolve(rid);
}

void items(InvokeRequest& request, AppHandle&) {
  auto menu = menu_arg(request);
  if (!menu) return request.resolver.reject("menu not found");
  Json list = Json::array();
  for (GtkWidget* child : children_of(menu->shell.get())) list.push_back(rid_of(child));
  request.resolver.resolve(std::move(list));
}

// Looks an item up by the id the page gave it, in the menu and its submenus.
Json find_item(InvokeRequest& request, GtkMenuShell* shell, const std::string& id, int depth) {
  // The top menu is depth 0, so menus nested deeper than 16 levels below it are not searched.
  if (depth > 16) return nullptr;
  for (GtkWidget* child : children_of(shell)) {
    Json rid = rid_of(child);
    if (!rid.is_null())
      if (auto item = resource_table().get<MenuItemResource>(request.webview, rid.get<std::uint64_t>());
          item && item->id == id)
        return rid;
    // The submenu is searched even when the item above it is a separate, unheld widget or has
    // another id.
    if (GTK_IS_MENU_ITEM(child))
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child)))
        if (Json found = find_item(request, GTK_MENU_SHELL(submenu), id, depth + 1); !found.is_null())
          return found;
  }
  return nullptr;
}

void get(InvokeRequest& request, AppHandle&) {
  auto menu = menu_arg(request);
  auto id = string_arg(request, "id");
  if (!menu) return request.resolver.reject("menu not found");
  if (!id) return request.resolver.reject("invalid id");
  request.resolver.resolve(find_item(request, menu->shell.get(), *id, 0));
}

// Wraps an operation on one item as a command: it resolves "rid" first, and its shared_ptr keeps
// the item alive until the operation returns.
template <typename F>
CoreCommand on_item(F operation) {
  return [operation](InvokeRequest& request, AppHandle& app) {
    auto item = item_arg(request);
    if (!item) return request.resolver.reject("item not found");
    operation(request, app, *item);
  };
}

void text(InvokeRequest& request, AppHandle&, MenuItemResource& item) {
  if (!item.label) return request.resolver.reject("a separator has no text");
  request.resolver.resolve(gtk_label_get_text(GTK_LABEL(item.label)));
}

void set_text(InvokeRequest& request, AppHandle&, MenuItemResource& item) {
  auto text = string_arg(request, "text");
  if (!text) return request.resolver.reject("invalid text");
  if (!item.label) return request.resolver.reject("a separator has no text");
  // Only the label child changes, so the icon and the accelerator shown beside the text stay.
  gtk_label_set_text(GTK_LABEL(item.label), text->c_str());
  request.resolver.resolve(nullptr);
}

void is_checked(InvokeRequest& request, AppHandle&, MenuItemResource& item) {
  if (item.kind != ItemKind::Check) return request.resolver.reject("not a check item");
  request.resolver.resolve(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item.item.get()))));
}

void set_checked(InvokeRequest& request, AppHandle&, MenuItemResource& item) {
  auto checked = bool_arg(request, "checked");
  if (!checked) return request.resolver.reject("invalid checked state");
  if (item.kind != ItemKind::Check) return request.resolver.reject("not a check item");
  // Setting the state from the page reports nothing back to it.
  if (item.activate_handler) g_signal_handler_block(item.item.get(), item.activate_handler);
  // GTK changes a check item by activating it, which would run on_activate; setting the state it
  // already has emits nothing. Block and unblock must stay paired, or the item would stop
  // reporting clicks.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.item.get()), *checked);
  if (item.activate_handler) g_signal_handler_unblock(item.item.get(), item.activate_handler);
  request.resolver.resolve(nullptr);
}

void set_enabled(InvokeRequest& request, AppHandle&, MenuItemResource& item) {
  auto enabled = bool_arg(request, "enabled");
  if (!enabled) return request.resolver.reject("invalid enabled state");
  gtk_widget_set_sensitive(item.item.get(), *enabled);
  request.resolver.resolve(nullptr);
}

void popup(InvokeRequest& request, AppHandle& app) {
  auto menu = menu_arg(request);
  if (!menu) return request.resolver.reject("menu not found");
  settle(request.resolver, popup_menu(app, request.webview.label(), *menu));
}

// Makes one command for each role; the role is captured by value because the command outlives this
// call.
CoreCommand set_role(MenuRole role) {
  return [role](InvokeRequest& request, AppHandle& app) {
    auto menu = menu_arg(request);
    if (!menu) return request.resolver.reject("menu not found");
    settle(request.resolver, give_role(app, request.webview.label(), *menu, role));
  };
}

}  // namespace

void add_menu_commands(CoreTable& table) {
  table.emplace("core.menu.new", new_menu);
  table.emplace("core.menu.new_default", new_default);
  table.emplace("core.menu.item_new", item_new);
  table.emplace("core.menu.append", append);
  table.emplace("core.menu.insert", insert);
  table.emplace("core.menu.remove", remove);
  table.emplace("core.menu.remove_at", remove_at);
  table.emplace("core.menu.items", items);
  table.emplace("core.menu.get", get);
  table.emplace("core.menu.text", on_item(text));
  table.emplace("core.menu.set_text", on_item(set_text));
  table.emplace("core.menu.is_enabled",
                on_item([](InvokeRequest& request, AppHandle&, MenuItemResource& item) {
                  // This is the item's own flag, as set_enabled left it, whatever the state of the
                  // menu around it.
                  request.resolver.resolve(bool(gtk_widget_get_sensitive(item.item.get())));
                }));
  table.emplace("core.menu.set_enabled", on_item(set_enabled));
  table.emplace("core.menu.is_checked", on_item(is_checked));
  table.emplace("core.menu.set_checked", on_item(set_checked));
  table.emplace("core.menu.set_accelerator",
                on_item([](InvokeRequest& request, AppHandle& app, MenuItemResource& item) {
                  // Leaving out "accelerator" has the same effect as passing null: the current one
                  // is removed.
                  settle(request.resolver,
                         set_accelerator(item, app, request.webview.label(), member(request, "accelerator")));
                }));
  table.emplace("core.menu.set_icon", on_item([](InvokeRequest& request, AppHandle&, MenuItemResource& item) {
                  settle(request.resolver, set_icon(item, request, member(request, "icon")));
                }));
  table.emplace("core.menu.popup", popup);
  table.emplace("core.menu.set_as_app_menu", set_role(MenuRole::App));
  table.emplace("core.menu.set_as_window_menu", set_role(MenuRole::Window));
  table.emplace("core.menu.set_as_help_menu", set_role(MenuRole::Help));
  table.emplace("core.menu.set_as_windows_menu", set_role(MenuRole::Windows));
}

}  // namespace tavro::webview::core
