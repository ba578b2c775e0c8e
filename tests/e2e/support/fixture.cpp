/*
 * Prepares each end-to-end test in a fixed order: harness check, keys, private network, scratch
 * folder, then the platform double, which needs the keys and the network. A step that fails ends
 * the set-up with a fatal failure, so the test body does not run. Shells started later get their
 * folders below the scratch folder.
 */
#include "tavro/e2e/fixture.hpp"

#include <sys/stat.h>

namespace tavro::e2e {

void E2eTest::SetUp() {
  if (!inside_harness()) {
    GTEST_FAIL() << "end-to-end tests run under the harness: tests/harness/with-harness ctest -L e2e";
  }
  auto pki = ensure_test_pki();
  ASSERT_TRUE(pki) << pki.error();
  auto network = enter_private_network();
  ASSERT_TRUE(network) << network.error();
  m_scratch = std::make_unique<TempDir>();
  auto started = TestDouble::start();
  ASSERT_TRUE(started) << started.error();
  m_double = std::move(*started);
}

// Also runs after a failed SetUp(), when either pointer may still be null; reset() accepts that.
void E2eTest::TearDown() {
  m_double.reset();
  m_scratch.reset();
}

std::unique_ptr<Child> E2eTest::start_testbed(ChildOptions options) {
  const auto home = scratch() / "home";
  const auto runtime = scratch() / "runtime";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // try_emplace keeps a value that the test has set, even an empty one, and fills in only the
  // missing names.
  options.env_set.try_emplace("HOME", home.string());
  options.env_set.try_emplace("XDG_RUNTIME_DIR", runtime.string());
  options.env_set.try_emplace("XDG_DATA_HOME", (home / ".local/share").string());
  options.env_set.try_emplace("XDG_CONFIG_HOME", (home / ".config").string());
  options.env_set.try_emplace("XDG_CACHE_HOME", (home / ".cache").string());
  auto child = Child::start(testbed_binary(), options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return nullptr;
  }
  return std::move(*child);
}

}  // namespace tavro::e2e
