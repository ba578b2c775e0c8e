/*
 * Counts the living objects and their pixels per web view label, in one map behind one mutex.
 * admit compares the counts with the limits but reserves nothing; charge raises them and hangs a
 * Charge on the GObject, whose destroy notify, discharge, lowers them again at finalization. A
 * caller therefore asks admit first and charges afterwards.
 */
#include "resource_budget.hpp"

#include "limits.hpp"

namespace tavro::webview::core {

struct ResourceBudget::Charge {
  ResourceBudget* budget;
  std::string label;
  std::uint64_t pixels;
};

namespace {

GQuark charge_quark() {
  static const GQuark quark = g_quark_from_static_string("tavro-resource-charge");
  return quark;
}

}  // namespace

ResourceBudget& resource_budget() {
  // Never destroyed: objects may be finalized while the process ends.
  static auto* budget = new ResourceBudget;
  return *budget;
}

std::expected<void, std::string> ResourceBudget::admit(const std::string& label, std::size_t objects,
                                                       std::uint64_t pixels) const {
  const Use now = use(label);
  if (now.objects + objects > kMaxWebviewObjects)
    return std::unexpected("objects of this web view would exceed the limit of " +
                           std::to_string(kMaxWebviewObjects) + " images, menus, menu items and tray icons");
  if (now.pixels + pixels > kMaxWebviewPixels)
    return std::unexpected("images of this web view would exceed the limit of " +
                           std::to_string(kMaxWebviewPixels) + " pixels");
  return {};
}

void ResourceBudget::charge(GObject* object, const std::string& label, std::uint64_t pixels) {
  {
    // The lock ends before the data is set: for an object charged twice, that call runs discharge
    // on the old Charge, which takes this same lock. The count then goes 1, 2, 1.
    std::lock_guard guard(m_lock);
    Use& use = m_use[label];
    ++use.objects;
    use.pixels += pixels;
  }
  // Data set on an object is freed when the object is finalized.
  g_object_set_qdata_full(object, charge_quark(), new Charge{this, label, pixels}, discharge);
}

void ResourceBudget::move_charge(GObject* from, GObject* to) {
  // Stealing takes the data off without running discharge, so the counts stay as they are. Without
  // a charge on `from`, `to` is left alone.
  if (gpointer charge = g_object_steal_qdata(from, charge_quark()))
    g_object_set_qdata_full(to, charge_quark(), charge, discharge);
}

ResourceBudget::Use ResourceBudget::use(const std::string& label) const {
  std::lock_guard guard(m_lock);
  auto found = m_use.find(label);
  return found == m_use.end() ? Use{} : found->second;
}

void ResourceBudget::discharge(gpointer data) {
  auto* charge = static_cast<Charge*>(data);
  {
    std::lock_guard guard(charge->budget->m_lock);
    auto found = charge->budget->m_use.find(charge->label);
    if (found != charge->budget->m_use.end()) {
      found->second.objects -= 1;
      found->second.pixels -= charge->pixels;
      // use answers zeros for an absent label, so dropping the entry loses nothing.
      if (found->second.objects == 0) charge->budget->m_use.erase(found);
    }
  }
  delete charge;
}

}  // namespace tavro::webview::core
