// The GoogleTest fixture for end-to-end tests: each test gets a private
// network, the test keys and its own platform double on 127.0.0.1:443; a test
// outside the harness fails with a hint. Main thread of the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <tavro/e2e/child.hpp>
#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/test_double.hpp>

namespace tavro::e2e {

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestDouble& platform() { return *m_double; }

  // The testbed shell with the harness's environment plus `options`; an
  // isolated HOME and XDG folders under a temp dir unless the test sets them.
  std::unique_ptr<Child> start_testbed(ChildOptions options = {});

  // Per-test folder, removed afterwards.
  const std::filesystem::path& scratch() const { return m_scratch->path(); }

 private:
  std::unique_ptr<TestDouble> m_double;
  std::unique_ptr<TempDir> m_scratch;
};

}  // namespace tavro::e2e
