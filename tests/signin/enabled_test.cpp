/*
 * Checks that the environment variable turns shared sign-in off only when its trimmed value is
 * exactly "0". Unset, empty and other values leave it on, so a mistyped value does not disable it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tavro/signin/watcher.hpp>

namespace {

struct SwitchCase {
  std::optional<std::string> value;  // nullopt: unset
  bool enabled;
};

class SharedSigninSwitch : public testing::TestWithParam<SwitchCase> {
 protected:
  // Runs after each case, failed or not, so a value does not leak into later tests in the same
  // process.
  void TearDown() override { unsetenv("TAVRO_SHARED_SIGNIN"); }
};

TEST_P(SharedSigninSwitch, FollowsTheTrimmedValue) {
  const auto& c = GetParam();
  if (c.value)
    setenv("TAVRO_SHARED_SIGNIN", c.value->c_str(), 1);
  else
    unsetenv("TAVRO_SHARED_SIGNIN");
  EXPECT_EQ(tavro::signin::shared_signin_enabled(), c.enabled) << (c.value ? "'" + *c.value + "'" : "unset");
}

// "00" and "0 0" stay on because trimming works on the ends alone.
INSTANTIATE_TEST_SUITE_P(
    Values, SharedSigninSwitch,
    testing::Values(SwitchCase{std::nullopt, true}, SwitchCase{"", true}, SwitchCase{"1", true},
                    SwitchCase{"00", true}, SwitchCase{"false", true}, SwitchCase{"off", true},
                    SwitchCase{"0", false}, SwitchCase{" 0", false}, SwitchCase{"0 ", false},
                    SwitchCase{"0\n", false}, SwitchCase{"\t0\r\n", false},
                    // U+00A0 and U+3000 are White_Space; U+200B is not.
                    SwitchCase{"\u00a00\u3000", false}, SwitchCase{"\u200b0", true}, SwitchCase{"0 0", true},
                    // Not UTF-8: never "0".
                    SwitchCase{"0\xff", true}, SwitchCase{"\xc3", true}));

}  // namespace
