/*
 * Tests the accounting of objects and pixels held for each web view. A charge is tied to a GObject
 * and ends when that object is finalized, so the tests steer the budget through reference counts
 * alone. Asking whether more would fit and charging it are separate steps.
 */
#include "src/webview/core/resource_budget.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "src/webview/core/limits.hpp"

namespace tavro::webview::core {
namespace {

// The caller owns the single reference and has to drop it; that last unref is what ends a charge.
GObject* new_object() {
  return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

const std::string kTooManyObjects =
    "objects of this web view would exceed the limit of 4096 images, menus, "
    "menu items and tray icons";
const std::string kTooManyPixels = "images of this web view would exceed the limit of 67108864 pixels";

TEST(ResourceBudget, AChargeLastsUntilItsObjectIsFinalized) {
  ResourceBudget budget;
  GObject* image = new_object();
  GObject* item = new_object();
  budget.charge(image, "main", 600);
  // An object without pixels still counts as one object.
  budget.charge(item, "main", 0);
  EXPECT_EQ(budget.use("main").objects, 2u);
  EXPECT_EQ(budget.use("main").pixels, 600u);
  EXPECT_EQ(budget.use("aux").objects, 0u);
  // The count goes to 2 and back to 1, so nothing is finalized and the charge has to stay.
  g_object_ref(image);  // someone else (a tray icon, a copy) still has it
  g_object_unref(image);
  EXPECT_EQ(budget.use("main").pixels, 600u);
  g_object_unref(image);
  EXPECT_EQ(budget.use("main").objects, 1u);
  EXPECT_EQ(budget.use("main").pixels, 0u);
  g_object_unref(item);
  EXPECT_EQ(budget.use("main").objects, 0u);
}

TEST(ResourceBudget, AdmitsUpToEachLimitAndNotPast) {
  ResourceBudget budget;
  std::vector<GObject*> objects;
  // Stops one object short of the limit, with all but 10 pixels charged to the first, leaving room
  // for exactly 1 object and 10 pixels.
  for (std::size_t i = 0; i + 1 < kMaxWebviewObjects; ++i) {
    objects.push_back(new_object());
    budget.charge(objects.back(), "main", i == 0 ? kMaxWebviewPixels - 10 : 0);
  }
  struct Case {
    std::size_t objects;
    std::uint64_t pixels;
    std::expected<void, std::string> answer;
  };
  // admit() only answers and reserves nothing: had the first case been booked, the third would
  // fail for its object count instead of its pixels. The last case shows that pixels are checked
  // even when no object is added.
  for (const Case& c :
       {Case{1, 10, {}}, Case{2, 0, std::unexpected(kTooManyObjects)},
        Case{1, 11, std::unexpected(kTooManyPixels)}, Case{0, 11, std::unexpected(kTooManyPixels)}})
    EXPECT_EQ(budget.admit("main", c.objects, c.pixels), c.answer) << c.objects << " objects, " << c.pixels;
  EXPECT_TRUE(budget.admit("aux", kMaxWebviewObjects, kMaxWebviewPixels));
  EXPECT_EQ(budget.admit("aux", kMaxWebviewObjects + 1, 0), std::unexpected(kTooManyObjects));
  for (GObject* object : objects) g_object_unref(object);
  EXPECT_TRUE(budget.admit("main", kMaxWebviewObjects, kMaxWebviewPixels));
}

// A menu that becomes a menu bar is a new GTK object doing the old one's part.
TEST(ResourceBudget, AMovedChargeFollowsTheObjectThatTookIt) {
  ResourceBudget budget;
  GObject* menu = new_object();
  GObject* bar = new_object();
  budget.charge(menu, "main", 0);
  // `bar` is never charged itself. After the move the end of `menu` must release nothing, and the
  // end of `bar` releases the one charge.
  budget.move_charge(menu, bar);
  g_object_unref(menu);
  EXPECT_EQ(budget.use("main").objects, 1u);
  g_object_unref(bar);
  EXPECT_EQ(budget.use("main").objects, 0u);
}

TEST(ResourceBudget, AnObjectFinalizedOnAWorkerIsDischarged) {
  ResourceBudget budget;
  std::vector<GObject*> objects(64);
  for (auto& object : objects) {
    object = new_object();
    budget.charge(object, "main", 1);
  }
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      // Worker w takes every fourth object from w on, 16 each, so every object loses its only
      // reference exactly once.
      for (std::size_t i = w; i < objects.size(); i += 4) g_object_unref(objects[i]);
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(budget.use("main").objects, 0u);
  EXPECT_EQ(budget.use("main").pixels, 0u);
}

}  // namespace
}  // namespace tavro::webview::core
