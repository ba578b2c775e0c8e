// Tray icons, in the freedesktop system tray (XEmbed). Where no tray runs,
// making one fails with a clear text. A click reports "tavro://tray"
// {id, button} to the page that made the icon; the right button (and the
// left one when asked) opens the icon's menu.
#include "../app_state.hpp"
#include "core_args.hpp"
#include "core_set.hpp"
#include "image_resource.hpp"
#include "menu_resource.hpp"
#include "resource_budget.hpp"
#include "tray_host.hpp"

// GtkStatusIcon is GTK 3's only tray icon; it is deprecated in favour of
// desktop-specific replacements that X11 trays do not speak.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavro::webview::core {

namespace {

// One icon with its click handlers and the menu it opens. The table's shared pointer keeps it
// alive; the GTK handlers get only a raw pointer to it, so they must not outlast it.
struct TrayResource : Resource {
  TrayResource(std::string tray_id, std::weak_ptr<AppState> state, std::string owner_label)
      : id(std::move(tray_id)), app(std::move(state)), owner(std::move(owner_label)) {
    icon = GObjectRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
    // A tray icon needs some image to be shown at all.
    gtk_status_icon_set_from_icon_name(icon.get(), "application-x-executable");
  }
  ~TrayResource() override {
    // The handlers carry `this` as their data and the icon object may have other references, so
    // they are cut off before the members go. Hiding takes the icon out of the tray even if the
    // object itself lives on.
    for (gulong handler : handlers) g_signal_handler_disconnect(icon.get(), handler);
    gtk_status_icon_set_visible(icon.get(), FALSE);
  }
  GObject* object() const override { return G_OBJECT(icon.get()); }
  std::string id;
  std::weak_ptr<AppState> app;
  // A label, not a window: each click looks the window up anew, and finds nothing once it is gone.
  std::string owner;
  GObjectRef<GtkStatusIcon> icon;
  // Shared, so the menu still opens after the page has closed its own id for it.
  std::shared_ptr<MenuResource> menu;
  bool icon_as_template = false;
  // On until the page turns it off; the right button opens the menu regardless.
  bool menu_on_left_click = true;
  std::string temp_dir;
  std::vector<gulong> handlers;
};

// Ends without a report when the application state or the window is gone, or when the page has no
// listener for the event.
void report_click(TrayResource& tray, const char* button) {
  auto state = tray.app.lock();
  if (!state) return;
  std::shared_ptr<WindowRecord> record;
  {
    // Held for the lookup only. The copied shared pointer keeps the record alive afterwards, so
    // the event is delivered without the lock.
    std::lock_guard guard(state->windows_lock);
    if (auto found = state->windows.find(tray.owner); found != state->windows.end()) record = found->second;
  }
  if (!record || record->destroyed || !record->view) return;
  auto listening = record->page_listening.find("tavro://tray");
  if (listening == record->page_listening.end() || listening->second.empty()) return;
  // The id can be text from the page. Invalid UTF-8 in it is replaced, since dump would otherwise
  // throw, here inside a GTK signal handler.
  deliver_page_event(*record,
                     Json{{"event", "tavro://tray"}, {"payload", {{"id", tray.id}, {"button", button}}}}.dump(
                         -1, ' ', false, Json::error_handler_t::replace));
}

void open_menu(TrayResource& tray) {
  // With no event given, GTK takes the current one, so this is meant to be called from within a
  // click's signal handler.
  if (tray.menu && GTK_IS_MENU(tray.menu->shell.get()))
    gtk_menu_popup_at_pointer(GTK_MENU(tray.menu->shell.get()), nullptr);
}

void on_activate(GtkStatusIcon*, gpointer data) {
  auto& tray = *static_cast<TrayResource*>(data);
  report_click(tray, "left");
  if (tray.menu_on_left_click) open_menu(tray);
}

// The signal's button number is not read: whatever asked for the popup is reported as "right".
void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  auto& tray = *static_cast<TrayResource*>(data);
  report_click(tray, "right");
  open_menu(tray);
}

std::map<std::uint64_t, std::shared_ptr<TrayResource>> trays_of(const InvokeRequest& request) {
  return resource_table().all<TrayResource>(request.webview);
}

// Searches the calling web view's icons only, so two web views may each use the same text id.
// `rid` is the table's number, `id` the page's text.
std::optional<std::uint64_t> rid_for_id(const InvokeRequest& request, const std::string& id) {
  for (auto& [rid, tray] : trays_of(request))
    if (tray->id == id) return rid;
  return std::nullopt;
}

// A missing or null value brings back the placeholder image. On an error the icon keeps the image
// it had.
std::expected<void, std::string> set_icon(TrayResource& tray, const InvokeRequest& request,
                                          const Json* value) {
  if (!value || value->is_null()) {
    gtk_status_icon_set_from_icon_name(tray.icon.get(), "application-x-executable");
    return {};
  }
  // Only a non-negative whole number can be a resource id: 7 passes, while -1, 1.5 and "7" are
  // refused before the lookup.
  if (!value->is_number_unsigned()) return std::unexpected(std::string("invalid icon"));
  auto image = resource_table().get<ImageResource>(request.webview, value->get<std::uint64_t>());
  if (!image) return std::unexpected(std::string("image not found"));
  gtk_status_icon_set_from_pixbuf(tray.icon.get(), image->pixbuf.get());
  return {};
}

// A missing or null value takes the menu away. A value of the wrong type gets the same "menu not
// found" as an unknown id, and on an error the old menu stays.
std::expected<void, std::string> set_menu(TrayResource& tray, const InvokeRequest& request,
                                          const Json* value) {
  if (!value || value->is_null()) {
    tray.menu.reset();
    return {};
  }
  auto menu = value->is_number_unsigned()
                  ? resource_table().get<MenuResource>(request.webview, value->get<std::uint64_t>())
                  : nullptr;
  if (!menu) return std::unexpected(std::string("menu not found"));
  // Menu bars are the same kind of resource, but a popup needs a GtkMenu; open_menu would silently
  // do nothing with a bar.
  if (!GTK_IS_MENU(menu->shell.get())) return std::unexpected(std::string("menu is a menu bar"));
  tray.menu = std::move(menu);
  return {};
}

// Two kinds of empty: missing or null gives an empty string, which clears the text, while a value
// of another type gives nothing, which the caller rejects. So null gives "" and 5 gives nullopt.
std::optional<std::string> optional_text(const Json* value) {
  if (!value || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void new_tray(InvokeRequest& request, AppHandle& app) {
  if (!tray_host_running()) return request.resolver.reject("no system tray is running");
  auto id = string_arg(request, "id");
  if (id && rid_for_id(request, *id)) return request.resolver.reject("tray icon id already in use");
  // Asked first: a refused icon would have shown in the tray for a moment.
  if (auto room = resource_budget().admit(request.webview.label(), 1, 0); !room)
    return request.resolver.reject(room.error());
  static std::uint64_t next_default = 1;
  // value_or has its argument built even when the page gave an id, so the number moves on then
  // too: after two named icons the first unnamed one is "tray-3".
  auto tray = std::make_shared<TrayResource>(id.value_or("tray-" + std::to_string(next_default++)),
                                             app.state_root(), request.webview.label());
  // An early return from here on drops the only reference, and the destructor hides the icon
  // again.
  if (auto done = set_icon(*tray, request, member(request, "icon")); !done)
    return request.resolver.reject(done.error());
  if (auto done = set_menu(*tray, request, member(request, "menu")); !done)
    return request.resolver.reject(done.error());
  if (auto tooltip = string_arg(request, "tooltip"))
    gtk_status_icon_set_tooltip_text(tray->icon.get(), tooltip->c_str());
  if (auto title = string_arg(request, "title")) gtk_status_icon_set_title(tray->icon.get(), title->c_str());
  tray->handlers.push_back(
      g_signal_connect(tray->icon.get(), "activate", G_CALLBACK(on_activate), tray.get()));
  tray->handlers.push_back(
      g_signal_connect(tray->icon.get(), "popup-menu", G_CALLBACK(on_popup), tray.get()));
  gtk_status_icon_set_visible(tray->icon.get(), TRUE);
  // Copied now, because the next line moves the pointer away and the answer still needs the id.
  const std::string tray_id = tray->id;
  auto rid = resource_table().add(request.webview, std::move(tray));
  if (!rid) return request.resolver.reject(rid.error());
  request.resolver.resolve({{"rid", *rid}, {"id", tray_id}});
}

// An unknown id is a normal answer, null, and not an error; only a missing or unusable id is
// rejected.
void get_by_id(InvokeRequest& request, AppHandle&) {
  auto id = string_arg(request, "id");
  if (!id) return request.resolver.reject("invalid id");
  auto rid = rid_for_id(request, *id);
  request.resolver.resolve(rid ? Json(*rid) : Json(nullptr));
}

void remove_by_id(InvokeRequest& request, AppHandle&) {
  auto id = string_arg(request, "id");
  if (!id) return request.resolver.reject("invalid id");
  auto rid = rid_for_id(request, *id);
  // True when an icon was released, false when the page has none by that id.
  request.resolver.resolve(rid && resource_table().close(request.webview, *rid));
}

// Wraps an operation so that it runs only with a living icon of the calling web view; the id of an
// image or a menu counts as not found. The local shared pointer holds the icon during the call,
// even if its id is closed meanwhile. The operation must answer the request itself.
template <typename F>
CoreCommand on_tray(F operation) {
  return [operation](InvokeRequest& request, AppHandle&) {
    auto rid = id_arg(request);
    auto tray = rid ? resource_table().get<TrayResource>(request.webview, *rid) : nullptr;
    if (!tray) return request.resolver.reject("tray icon not found");
    operation(request, *tray);
  };
}

// `key` is kept as a bare pointer for as long as the command exists, so it has to be a string
// literal or live as long.
CoreCommand text_setter(const char* key, void (*apply)(GtkStatusIcon*, const gchar*)) {
  return on_tray([key, apply](InvokeRequest& request, TrayResource& tray) {
    auto text = optional_text(member(request, key));
    if (!text) return request.resolver.reject(std::string("invalid ") + key);
    apply(tray.icon.get(), text->c_str());
    request.resolver.resolve(nullptr);
  });
}

// Unlike the texts, a flag has no default: a missing value is rejected. `apply` is a plain
// function pointer, so the lambdas given here cannot capture anything.
CoreCommand flag_setter(const char* key, void (*apply)(TrayResource&, bool)) {
  return on_tray([key, apply](InvokeRequest& request, TrayResource& tray) {
    auto value = bool_arg(request, key);
    if (!value) return request.resolver.reject(std::string("invalid ") + key);
    apply(tray, *value);
    request.resolver.resolve(nullptr);
  });
}

}  // namespace

void add_tray_commands(CoreTable& table) {
  table.emplace("core.tray.new", new_tray);
  table.emplace("core.tray.get_by_id", get_by_id);
  table.emplace("core.tray.remove_by_id", remove_by_id);
  table.emplace("core.tray.set_icon", on_tray([](InvokeRequest& request, TrayResource& tray) {
                  settle(request.resolver, set_icon(tray, request, member(request, "icon")));
                }));
  table.emplace("core.tray.set_icon_as_template",
                flag_setter("as_template", [](TrayResource& tray, bool on) { tray.icon_as_template = on; }));
  table.emplace("core.tray.set_menu", on_tray([](InvokeRequest& request, TrayResource& tray) {
                  settle(request.resolver, set_menu(tray, request, member(request, "menu")));
                }));
  table.emplace("core.tray.set_tooltip", text_setter("tooltip", gtk_status_icon_set_tooltip_text));
  table.emplace("core.tray.set_title", text_setter("title", gtk_status_icon_set_title));
  table.emplace("core.tray.set_visible", flag_setter("visible", [](TrayResource& tray, bool on) {
                  gtk_status_icon_set_visible(tray.icon.get(), on);
                }));
  table.emplace("core.tray.is_visible", on_tray([](InvokeRequest& request, TrayResource& tray) {
                  // gboolean is an int: without the conversion the page would get 1 instead of
                  // true. The answer is the visible setting, which does not prove that a tray is
                  // really showing the icon.
                  request.resolver.resolve(bool(gtk_status_icon_get_visible(tray.icon.get())));
                }));
  table.emplace("core.tray.set_temp_dir_path", on_tray([](InvokeRequest& request, TrayResource& tray) {
                  auto path = optional_text(member(request, "path"));
                  // Empty text, also from a missing or null path, is accepted; anything else must
                  // be absolute. The test for emptiness comes first because front() needs a
                  // character.
                  if (!path || (!path->empty() && path->front() != '/'))
                    return request.resolver.reject("invalid path");
                  tray.temp_dir = *path;
                  request.resolver.resolve(nullptr);
                }));
  table.emplace("core.tray.set_show_menu_on_left_click",
                flag_setter("enabled", [](TrayResource& tray, bool on) { tray.menu_on_left_click = on; }));
}

}  // namespace tavro::webview::core

#pragma GCC diagnostic pop
