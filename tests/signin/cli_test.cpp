/*
 * Runs the sign-in switches of the command line against a scripted platform and a test vault.
 * Arguments, configuration and vault directory go in; out comes either nothing, when no switch
 * matches, or a line with its stream and exit code. The tests then look at the stored record, the
 * signed-out marker and the requests sent, to see what each mode really changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <tavro/shared_signin/vault_dir.hpp>
#include <tavro/signin/cli.hpp>
#include <vector>

#include "vault_fixture.hpp"

namespace {

using tavro::signin::CliAnswer;
using tavro::signin::OutputStream;
using tavro::signin::testing::VaultFixture;
namespace ss = tavro::shared_signin;

const std::string kStateIn = "shared sign-in: signed in";
const std::string kStateOut = "shared sign-in: signed out";
const std::string kRemoved = "shared sign-in: signed out (record removed)";

// An argument list and the line it must produce, run with a valid record stored.
struct SwitchCase {
  std::vector<std::string> args;
  std::optional<std::string> line;  // nullopt: no mode runs
};

class SigninCliSwitches : public testing::TestWithParam<SwitchCase> {};

// With a valid record stored: which mode runs, if any.
TEST_P(SigninCliSwitches, MatchWholeEntriesOnly) {
  const auto& c = GetParam();
  VaultFixture vault;
  vault.store_record("user_42", "old-refresh-token-0001");
  // The logout endpoint must be scripted, since the fake platform treats an unknown path as
  // unreachable.
  vault.platform().answer("/api/auth/logout", {200, "{}"});
  testing::internal::CaptureStderr();
  auto answer = tavro::signin::signin_cli_answer(c.args, vault.config(), vault.dir());
  (void)testing::internal::GetCapturedStderr();
  // When no switch matches, the record must be untouched, which shows that a near miss like
  // "--tavro-signout=1" does not sign anyone out.
  if (!c.line) {
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(vault.stored_text().has_value());
    return;
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->line, *c.line);
  EXPECT_EQ(answer->stream, OutputStream::Out);
  EXPECT_EQ(answer->exit_code, 0);
  // The state mode changes nothing, whatever else is given.
  EXPECT_EQ(vault.stored_text().has_value(), *c.line == kStateIn);
}

const std::string kHttps = "https://app.tavro.test/app/robotics";

// The state switch wins over sign-out in either order, so asking for the state cannot remove a
// record. The first entry is matched like the others. The last row is 17 characters long with a
// zero byte after the 15 of the switch, so a comparison that stops at the zero would wrongly
// match.
INSTANTIATE_TEST_SUITE_P(
    Args, SigninCliSwitches,
    testing::Values(SwitchCase{{"shell"}, std::nullopt}, SwitchCase{{"shell", kHttps}, std::nullopt},
                    SwitchCase{{"shell", "--tavro-signin-state"}, kStateIn},
                    SwitchCase{{"shell", "--tavro-signout"}, kRemoved},
                    SwitchCase{{"--tavro-signout"}, kRemoved}, SwitchCase{{"--tavro-signin-state"}, kStateIn},
                    SwitchCase{{"shell", kHttps, "--tavro-signout"}, kRemoved},
                    SwitchCase{{"shell", "--tavro-signout", "--tavro-signin-state"}, kStateIn},
                    SwitchCase{{"shell", "--tavro-signin-state", "--tavro-signout"}, kStateIn},
                    SwitchCase{{"shell", "--tavro-signout", "--tavro-signout"}, kRemoved},
                    SwitchCase{{"shell", "--TAVRO-SIGNOUT"}, std::nullopt},
                    SwitchCase{{"shell", "--tavro-signout=1"}, std::nullopt},
                    SwitchCase{{"shell", "-tavro-signout"}, std::nullopt},
                    SwitchCase{{"shell", "--tavro-signout "}, std::nullopt},
                    SwitchCase{{"shell", " --tavro-signout"}, std::nullopt},
                    SwitchCase{{"shell", "--tavro-signin-state=yes"}, std::nullopt},
                    SwitchCase{{"shell", "--tavro-signin"}, std::nullopt},
                    SwitchCase{{"shell", std::string("--tavro-signout\0x", 17)}, std::nullopt}));

TEST(SigninCliState, InvalidRecordAndStoreFailureReadAsSignedOut) {
  VaultFixture invalid;
  // Written as raw text to get a record the reader must reject: the user id contains a space where
  // the valid records have an underscore.
  invalid.put_text(R"({"v":1,"user_id":"user 42","refresh_token":"old-refresh-token-0001"})");
  auto answer =
      tavro::signin::signin_cli_answer({"shell", "--tavro-signin-state"}, invalid.config(), invalid.dir());
  EXPECT_EQ(answer->line, kStateOut);
  EXPECT_EQ(answer->exit_code, 0);

  VaultFixture failing;
  failing.store_record("user_42", "old-refresh-token-0001");
  // The failure is set after the record is stored, so a valid record exists but cannot be read.
  failing.store().set_failure("no secret service");
  testing::internal::CaptureStderr();
  answer =
      tavro::signin::signin_cli_answer({"shell", "--tavro-signin-state"}, failing.config(), failing.dir());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the store's text is not shown
  EXPECT_EQ(answer->line, kStateOut);
  EXPECT_EQ(answer->stream, OutputStream::Out);
  EXPECT_EQ(answer->exit_code, 0);
  // Asking for the state is a local matter and must not contact the platform.
  EXPECT_TRUE(failing.platform().requests().empty());
}

TEST(SigninCliSignout, NoRecordIsStillASignOut) {
  VaultFixture vault;
  testing::internal::CaptureStderr();
  auto answer = tavro::signin::signin_cli_answer({"shell", "--tavro-signout"}, vault.config(), vault.dir());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer->line, "shared sign-in: signed out (no record)");
  EXPECT_EQ(answer->stream, OutputStream::Out);
  EXPECT_EQ(answer->exit_code, 0);
  // The marker is raised even though there was no record to remove.
  EXPECT_GT(ss::read_signed_out_at(vault.dir()), 0);
}

TEST(SigninCliSignout, RecordRemovedRevokesAndRaisesTheMarker) {
  VaultFixture vault;
  vault.store_record("user_42", "old-refresh-token-0001");
  // A 500 here must not turn the sign-out into a failure: the record still goes and the marker
  // still rises.
  vault.platform().answer("/api/auth/logout", {500, ""});  // the reply is never looked at
  testing::internal::CaptureStderr();
  auto answer = tavro::signin::signin_cli_answer({"shell", "--tavro-signout"}, vault.config(), vault.dir());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer->line, kRemoved);
  EXPECT_FALSE(vault.stored_text().has_value());
  EXPECT_GT(ss::read_signed_out_at(vault.dir()), 0);
  auto requests = vault.platform().requests();
  // Exactly one request, so the logout is not repeated after the error reply.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/auth/logout");
}

TEST(SigninCliSignout, FailuresGoToStandardErrorWithCodeTwo) {
  VaultFixture busy;
  busy.store_record("user_42", "old-refresh-token-0001");
  // The directory must exist before the lock file can be written into it.
  ASSERT_TRUE(ss::ensure_vault_dir(busy.dir()).has_value());
  // The lock names the parent process, which is a running process other than this one, so the
  // device counts as busy.
  std::ofstream(busy.dir() / "device.lock") << getppid() << "\n";
  testing::internal::CaptureStderr();
  auto answer = tavro::signin::signin_cli_answer({"shell", "--tavro-signout"}, busy.config(), busy.dir());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer->line, "shared sign-in: sign-out failed (busy)");
  EXPECT_EQ(answer->stream, OutputStream::Err);
  EXPECT_EQ(answer->exit_code, 2);
  // A busy sign-out must leave the record in place, so that it can be tried again.
  EXPECT_TRUE(busy.stored_text().has_value());

  VaultFixture failing;
  // The same store failure that the state mode reports as signed out with code 0 must be an error
  // here, because a sign-out that did not happen must not look like one.
  failing.store().set_failure("no secret service");
  testing::internal::CaptureStderr();
  answer = tavro::signin::signin_cli_answer({"shell", "--tavro-signout"}, failing.config(), failing.dir());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer->line, "shared sign-in: sign-out failed (no-vault)");
  EXPECT_EQ(answer->stream, OutputStream::Err);
  EXPECT_EQ(answer->exit_code, 2);
}

}  // namespace
