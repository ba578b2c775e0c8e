// What the objects a page has made cost while they live, per web view (by
// label): how many images, menus, menu items and tray icons there are, and
// how many pixels the images have. An object is charged when the page gets
// it and discharged when it is finalized, whether the page still holds it
// then or not: GTK keeps an item in its menu, a submenu, a window's menu bar;
// a tray icon keeps its image; a copy being made keeps its image.
//
// Threads: any (an image may be finalized on a worker).
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tavro/expected.hpp>

namespace tavro::webview::core {

class ResourceBudget {
 public:
  struct Use {
    std::size_t objects = 0;
    std::uint64_t pixels = 0;
  };

  // Whether `label`'s page may have `objects` more objects with `pixels`
  // more pixels among them; the refusal text when not.
  std::expected<void, std::string> admit(const std::string& label, std::size_t objects,
                                         std::uint64_t pixels) const;
  // Charges `label` with `object` (`pixels` of it) until the object is finalized.
  void charge(GObject* object, const std::string& label, std::uint64_t pixels);
  // `to` takes over the charge of `from`, which it replaces.
  void move_charge(GObject* from, GObject* to);
  Use use(const std::string& label) const;

 private:
  struct Charge;
  static void discharge(gpointer charge);

  mutable std::mutex m_lock;
  std::map<std::string, Use> m_use;  // only labels with something alive
};

ResourceBudget& resource_budget();

}  // namespace tavro::webview::core
