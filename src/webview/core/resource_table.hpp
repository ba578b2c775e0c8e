// Objects a page holds through the core commands (images, menus, menu items,
// tray icons), each under a numeric id. A resource belongs to the web view
// whose page made it: it is released when the page closes it and at the
// latest when that web view goes away. Its object counts against the web
// view's budget for as long as it lives (resource_budget.hpp).
//
// Threads: main thread only (core commands run there).
#pragma once

#include <glib-object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::webview::core {

// Each resource owns its object: never copied, only shared through the table.
struct Resource {
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource() = default;
  // The GTK or GdkPixbuf object whose life the resource's cost follows.
  virtual GObject* object() const = 0;
  virtual std::uint64_t pixels() const { return 0; }
};

class ResourceTable {
 public:
  // Registers `resource` as held by `owner`'s web view and charges its
  // budget; answers its id, or the budget's refusal (`resource` then goes).
  std::expected<std::uint64_t, std::string> add(const WebviewWindow& owner,
                                                std::shared_ptr<Resource> resource);

  // The resource `id` when `owner` holds it and it is a T.
  template <typename T>
  std::shared_ptr<T> get(const WebviewWindow& owner, std::uint64_t id) const {
    return std::dynamic_pointer_cast<T>(find(owner.label(), id));
  }

  // Every resource of kind T that `owner` holds, by id.
  template <typename T>
  std::map<std::uint64_t, std::shared_ptr<T>> all(const WebviewWindow& owner) const {
    std::map<std::uint64_t, std::shared_ptr<T>> found;
    if (auto held = m_held.find(owner.label()); held != m_held.end())
      for (auto& [id, resource] : held->second.resources)
        if (auto typed = std::dynamic_pointer_cast<T>(resource)) found.emplace(id, std::move(typed));
    return found;
  }

  // Releases `id`; false when `owner` does not hold it.
  bool close(const WebviewWindow& owner, std::uint64_t id);

  std::size_t live_count() const;
  // How many resources the web view labelled `label` holds.
  std::size_t held_by(const std::string& label) const;

 private:
  struct Held {
    std::map<std::uint64_t, std::shared_ptr<Resource>> resources;
  };
  std::shared_ptr<Resource> find(const std::string& label, std::uint64_t id) const;
  void watch(const WebviewWindow& owner);

  std::map<std::string, Held> m_held;
  std::uint64_t m_next = 1;
};

ResourceTable& resource_table();

}  // namespace tavro::webview::core
