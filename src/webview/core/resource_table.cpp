/*
 * Keeps shared pointers to resources in a map by web view label and then by numeric id, so one
 * view's id finds nothing under another's label. add asks the budget, charges the object and
 * stores the resource; the first one for a label also subscribes to the window's Destroyed event,
 * which drops the whole set. Closing or dropping gives up the table's reference only, so a
 * resource shared elsewhere lives on.
 */
#include "resource_table.hpp"

#include "resource_budget.hpp"

namespace tavro::webview::core {

ResourceTable& resource_table() {
  static ResourceTable table;
  return table;
}

std::expected<std::uint64_t, std::string> ResourceTable::add(const WebviewWindow& owner,
                                                             std::shared_ptr<Resource> resource) {
  if (auto room = resource_budget().admit(owner.label(), 1, resource->pixels()); !room)
    return std::unexpected(room.error());
  resource_budget().charge(resource->object(), owner.label(), resource->pixels());
  auto [held, fresh] = m_held.try_emplace(owner.label());
  if (fresh) watch(owner);
  // One counter serves all web views and only goes up, so the id of a closed resource is not
  // handed out again.
  const std::uint64_t id = m_next++;
  held->second.resources.emplace(id, std::move(resource));
  return id;
}

// The first resource of a web view ties the view's whole set to its life.
void ResourceTable::watch(const WebviewWindow& owner) {
  const std::string label = owner.label();
  auto watched = owner.on_window_event([this, label](const WindowEvent& event) {
    if (event.kind != WindowEventKind::Destroyed) return;
    // Moved out first: a resource's destructor may touch the table.
    auto node = m_held.extract(label);
  });
  if (!watched) m_held.erase(label);  // the window is already gone
}

bool ResourceTable::close(const WebviewWindow& owner, std::uint64_t id) {
  auto held = m_held.find(owner.label());
  if (held == m_held.end()) return false;
  auto found = held->second.resources.find(id);
  if (found == held->second.resources.end()) return false;
  // Kept until the return, so that a destructor run from here finds the entry already gone. The
  // view's set stays even when empty, which keeps add from watching the same window twice.
  auto resource = std::move(found->second);
  held->second.resources.erase(found);
  return true;
}

std::shared_ptr<Resource> ResourceTable::find(const std::string& label, std::uint64_t id) const {
  auto held = m_held.find(label);
  if (held == m_held.end()) return nullptr;
  auto found = held->second.resources.find(id);
  return found == held->second.resources.end() ? nullptr : found->second;
}

std::size_t ResourceTable::live_count() const {
  std::size_t count = 0;
  for (auto& [label, held] : m_held) count += held.resources.size();
  return count;
}

}  // namespace tavro::webview::core

namespace tavro::webview::core {

std::size_t ResourceTable::held_by(const std::string& label) const {
  auto held = m_held.find(label);
  return held == m_held.end() ? 0 : held->second.resources.size();
}

}  // namespace tavro::webview::core
