/*
 * Runs the start-up sign-in flow against a private vault and a scripted platform, then checks what
 * comes of it: the outcome, the log line, the stored record and the requests made. The flow runs
 * in place through start_shared_session and on its own thread through PendingStart. Files in the
 * vault directory play the part of other processes: device.lock is a held lock, the signed-out
 * marker a sign-out elsewhere. The marker ends up in last_signed_out_at, which is shared by the
 * whole process, so tests that judge it first set it to 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault_dir.hpp>
#include <tavro/signin/startup_handoff.hpp>
#include <tavro/signin/watcher.hpp>
#include <thread>

#include "vault_fixture.hpp"

namespace {

using tavro::signin::StartOutcome;
using tavro::signin::testing::ScriptedReply;
using tavro::signin::testing::VaultFixture;
namespace ss = tavro::shared_signin;

const std::string kUser = "user_42";
const std::string kOldRefresh = "old-refresh-token-0001";
const std::string kNewRefresh = "new-refresh-token-0002";
const std::string kAccess = "fresh.access/token=";
// The plus sign and the slash are there on purpose: both must be percent-encoded in the hand-off
// address, so a ticket pasted in raw would fail the comparison.
const std::string kTicket = "ticket+0123456789/abc";
const std::string kStart =
    std::string(tavro::signin::testing::kOrigin) + "/app/robotics?standalone=1&sv=1.0.0.26";

// The token goes into the JSON unescaped, so it must not hold quotes or backslashes.
ScriptedReply refreshed(const std::string& refresh_token) {
  return {200, R"({"token":")" + kAccess + R"(","refreshToken":")" + refresh_token + R"("})"};
}
ScriptedReply ticket_reply(const std::string& ticket) {
  return {200, R"({"ticket":")" + ticket + R"("})"};
}
ScriptedReply status(long code) {
  return {code, R"({"error":"x"})"};
}
ScriptedReply unreachable() {
  return {0, "", true};
}

// What the stored text should look like afterwards: the same bytes, gone, or a valid record for
// the same user holding kNewRefresh.
enum class RecordAfter { Unchanged, Deleted, Rotated };

// One row of the table below. The two optionals also steer the test body: a ticket reply means two
// requests are expected instead of one, and a missing outcome means success is expected.
struct StartCase {
  std::string name;
  ScriptedReply refresh;
  std::optional<ScriptedReply> ticket;  // nullopt: not expected to be asked
  std::optional<StartOutcome> outcome;  // nullopt: the hand-off address
  RecordAfter record;
};

class StartSharedSession : public testing::TestWithParam<StartCase> {};

// Each case gets a vault of its own, so a record deleted or rotated by one row can't affect the
// next. The text stored beforehand is kept to prove that an unchanged record is unchanged byte for
// byte.
TEST_P(StartSharedSession, OutcomeLogLineAndRecord) {
  const auto& c = GetParam();
  VaultFixture vault;
  vault.store_record(kUser, kOldRefresh);
  const auto before = vault.stored_text();
  vault.platform().answer("/api/auth/refresh", c.refresh);
  if (c.ticket) vault.platform().answer("/api/sso/ticket", *c.ticket);

  // The capture encloses just the call, because the log is compared as a whole: one extra line
  // from the flow fails the test.
  testing::internal::CaptureStderr();
  auto result = tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  const std::string log = testing::internal::GetCapturedStderr();

  if (c.outcome) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.outcome);
    EXPECT_EQ(log, "[tavro-signin] start: own sign-in (" +
                       std::string(tavro::signin::start_outcome_word(*c.outcome)) + ")\n");
  } else {
    ASSERT_TRUE(result.has_value());
    // The next parameter is the start address without its origin, encoded as a single value: "?"
    // becomes %3F, "=" %3D and "&" %26. Left raw, the "&sv=" part would be read as a parameter of
    // the session address itself.
    EXPECT_EQ(*result, std::string(tavro::signin::testing::kOrigin) +
                           "/api/sso/session?ticket=ticket%2B0123456789%2Fabc"
                           "&next=%2Fapp%2Frobotics%3Fstandalone%3D1%26sv%3D1.0.0.26");
    EXPECT_EQ(log, "[tavro-signin] start: shared session \u2192 ticket hand-off\n");
  }

  // Read from the store, not from the result, since a start that fails can still have changed the
  // record.
  const auto after = vault.stored_text();
  switch (c.record) {
    case RecordAfter::Unchanged:
      EXPECT_EQ(after, before);
      break;
    case RecordAfter::Deleted:
      EXPECT_FALSE(after.has_value());
      break;
    case RecordAfter::Rotated: {
      ASSERT_TRUE(after.has_value());
      auto record = ss::parse_shared_record(*after);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->user_id, kUser);
      EXPECT_EQ(record->refresh_token, kNewRefresh);
      break;
    }
  }

  // The refresh carries the stored token; the ticket request the fresh access token.
  auto requests = vault.platform().requests();
  // An assertion that stops the test, because requests[0] is read next.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/auth/refresh");
  EXPECT_EQ(requests[0].body, R"({"refreshToken":")" + kOldRefresh + R"("})");
  // Without a scripted ticket reply the flow must stop after the refresh; a second request would
  // show that it went on with a failed or unusable answer.
  EXPECT_EQ(requests.size(), c.ticket ? 2u : 1u);
  if (requests.size() == 2) {
    EXPECT_EQ(requests[1].path, "/api/sso/ticket");
    EXPECT_EQ(requests[1].authorization, "Bearer " + kAccess);
  }

  // Tokens and tickets never reach a log line; the lock is gone again.
  for (const auto& secret : {kOldRefresh, kNewRefresh, kAccess, kTicket})
    EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(vault.dir() / "device.lock"));
}

// A 401 or 403 from either endpoint gives Refused and deletes the record. A 500, no reply or an
// unusable body gives Offline, and the record survives. A new refresh token that can't form a
// record (15 characters, or with spaces) gives NoVault, keeps the old record and asks for no
// ticket. Once the refresh has succeeded, the rotated token is stored even if the ticket step then
// ends Offline, as in ticketUnreachable and ticketTooShort.
INSTANTIATE_TEST_SUITE_P(
    Replies, StartSharedSession,
    testing::Values(
        StartCase{"handoff", refreshed(kNewRefresh), ticket_reply(kTicket), std::nullopt,
                  RecordAfter::Rotated},
        StartCase{"refresh401", status(401), std::nullopt, StartOutcome::Refused, RecordAfter::Deleted},
        StartCase{"refresh403", status(403), std::nullopt, StartOutcome::Refused, RecordAfter::Deleted},
        StartCase{"refresh500", status(500), std::nullopt, StartOutcome::Offline, RecordAfter::Unchanged},
        StartCase{"refreshUnreachable", unreachable(), std::nullopt, StartOutcome::Offline,
                  RecordAfter::Unchanged},
        StartCase{
            "refreshNotJson", {200, "<html>"}, std::nullopt, StartOutcome::Offline, RecordAfter::Unchanged},
        StartCase{"refreshMissingToken",
                  {200, R"({"refreshToken":"new-refresh-token-0002"})"},
                  std::nullopt,
                  StartOutcome::Offline,
                  RecordAfter::Unchanged},
        StartCase{"refreshedTokenTooShort", refreshed("fifteen-chars-x"), std::nullopt, StartOutcome::NoVault,
                  RecordAfter::Unchanged},
        StartCase{"refreshedTokenBadAlphabet", refreshed("new refresh token 0002"), std::nullopt,
                  StartOutcome::NoVault, RecordAfter::Unchanged},
        StartCase{"ticket403", refreshed(kNewRefresh), status(403), StartOutcome::Refused,
                  RecordAfter::Deleted},
        StartCase{"ticket401", refreshed(kNewRefresh), status(401), StartOutcome::Refused,
                  RecordAfter::Deleted},
        StartCase{"ticketUnreachable", refreshed(kNewRefresh), unreachable(), StartOutcome::Offline,
                  RecordAfter::Rotated},
        StartCase{"ticketTooShort", refreshed(kNewRefresh), ticket_reply("fifteen-bytes-x"),
                  StartOutcome::Offline, RecordAfter::Rotated}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// Cases that never reach the platform.
TEST(StartSharedSessionWithoutRequest, NoRecordTakesAndReleasesTheLock) {
  // The fixture makes just the parent directory, so finding the vault directory afterwards shows
  // that the flow created it.
  VaultFixture vault;
  testing::internal::CaptureStderr();
  auto result = tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavro-signin] start: own sign-in (no-record)\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StartOutcome::NoRecord);
  EXPECT_TRUE(std::filesystem::is_directory(vault.dir()));  // made for the lock
  EXPECT_FALSE(std::filesystem::exists(vault.dir() / "device.lock"));
  EXPECT_TRUE(vault.platform().requests().empty());
}

// A record the library doesn't accept, here with "v":2, is treated like a missing one, yet its
// text must stay in the store: the flow may not delete what it can't read.
TEST(StartSharedSessionWithoutRequest, InvalidRecordIsNoRecordAndStays) {
  VaultFixture vault;
  const std::string text = R"({"v":2,"user_id":"user_42","refresh_token":"old-refresh-token-0001"})";
  vault.put_text(text);
  testing::internal::CaptureStderr();
  auto result = tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.error(), StartOutcome::NoRecord);
  EXPECT_EQ(vault.stored_text(), text);
  EXPECT_TRUE(vault.platform().requests().empty());
}

TEST(StartSharedSessionWithoutRequest, StoreFailureIsNoVault) {
  VaultFixture vault;
  vault.store_record(kUser, kOldRefresh);
  // Set after a good record is in place, so the outcome can be put down to the failing store and
  // not to a missing record.
  vault.store().set_failure("the keyring is locked");
  testing::internal::CaptureStderr();
  auto result = tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.error(), StartOutcome::NoVault);
  EXPECT_EQ(log, "[tavro-signin] start: own sign-in (no-vault)\n");  // the store's text is not shown
  EXPECT_TRUE(vault.platform().requests().empty());
}

TEST(StartSharedSessionWithoutRequest, BusyLockStillTakesTheMarker) {
  VaultFixture vault;
  vault.store_record(kUser, kOldRefresh);
  // The directory must exist before the marker and the lock file can be written, as the fixture
  // leaves it uncreated.
  ASSERT_TRUE(ss::ensure_vault_dir(vault.dir()).has_value());
  ASSERT_TRUE(ss::write_signed_out_at(vault.dir(), 1'700'000'000'123).has_value());
  // A fresh lock of another live process, held for the whole wait.
  std::ofstream(vault.dir() / "device.lock") << getppid() << "\n";
  // Cleared because an earlier test in this process may have left a value behind; the check below
  // must see the one read from this vault.
  tavro::signin::last_signed_out_at().store(0);

  testing::internal::CaptureStderr();
  auto result = tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavro-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(result.error(), StartOutcome::Busy);
  // The marker was taken although the lock was never obtained, so a sign-out made elsewhere is
  // known to this process even when the start ends as Busy.
  EXPECT_EQ(tavro::signin::last_signed_out_at().load(), 1'700'000'000'123);
  EXPECT_TRUE(std::filesystem::exists(vault.dir() / "device.lock"));  // not ours to remove
  EXPECT_TRUE(vault.platform().requests().empty());
}

// Here the start ends for want of a record, the opposite case to the busy lock above, and the
// marker 55 must still arrive.
TEST(StartSharedSessionWithoutRequest, MarkerIsTakenOnEveryPath) {
  VaultFixture vault;
  ASSERT_TRUE(ss::ensure_vault_dir(vault.dir()).has_value());
  ASSERT_TRUE(ss::write_signed_out_at(vault.dir(), 55).has_value());
  tavro::signin::last_signed_out_at().store(0);
  testing::internal::CaptureStderr();
  (void)tavro::signin::start_shared_session(vault.config(), vault.dir(), kStart);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(tavro::signin::last_signed_out_at().load(), 55);
}

// Begun, the flow runs on a thread of its own: the caller goes on while the
// flow waits for the vault lock, and finish() writes the one log line.
TEST(PendingStart, TheCallerGoesOnWhileTheFlowWorksAndFinishWritesTheLine) {
  VaultFixture vault;
  vault.store_record(kUser, kOldRefresh);
  vault.platform().answer("/api/auth/refresh", refreshed(kNewRefresh));
  vault.platform().answer("/api/sso/ticket", ticket_reply(kTicket));
  ASSERT_TRUE(ss::ensure_vault_dir(vault.dir()).has_value());
  ASSERT_TRUE(ss::write_signed_out_at(vault.dir(), 77).has_value());
  tavro::signin::last_signed_out_at().store(0);
  // Another live process holds the lock; the caller frees it once begin() is back.
  std::ofstream(vault.dir() / "device.lock") << getppid() << "\n";

  testing::internal::CaptureStderr();
  // With the lock held, a begin() that ran the flow in place would wait here, end as Busy and make
  // no request, which the request count below would reveal.
  auto pending = tavro::signin::PendingStart::begin(vault.config(), vault.dir(), kStart);
  std::filesystem::remove(vault.dir() / "device.lock");
  // The flow is done once both requests are made and the lock is gone (a hang guard of 30 s).
  for (int i = 0; i < 3000; ++i) {
    // Both conditions are needed: the second request is recorded before the flow has let go of the
    // lock, so the count alone could end the wait too early.
    if (vault.platform().requests().size() == 2 && !std::filesystem::exists(vault.dir() / "device.lock"))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This capture is closed before finish() is called, which proves that the flow's thread writes
  // nothing itself.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vault.platform().requests().size(), 2u)
      << "the flow did not get the lock while the caller went on";
  // Checked ahead of finish(), so it is the running flow that took the marker.
  EXPECT_EQ(tavro::signin::last_signed_out_at().load(), 77);

  testing::internal::CaptureStderr();
  auto result = pending.finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tavro-signin] start: shared session \u2192 ticket hand-off\n");
  ASSERT_TRUE(result.has_value()) << tavro::signin::start_outcome_word(result.error());
  EXPECT_NE(result->find("/api/sso/session?ticket="), std::string::npos);
  EXPECT_EQ(ss::parse_shared_record(*vault.stored_text())->refresh_token, kNewRefresh);

  // Asked again: the same answer, no second line and no second flow.
  testing::internal::CaptureStderr();
  // Compares the whole result, address included. The empty capture and the unchanged count of two
  // requests show that the flow was not run again.
  EXPECT_EQ(pending.finish(), result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vault.platform().requests().size(), 2u);
}

// Each outcome comes out of finish() as it does out of the flow run in place.
TEST(PendingStart, FinishGivesTheFlowsOutcome) {
  // A refresh of nullopt leaves the endpoint unscripted, which suits the first row: without a
  // record there is no token to send.
  const struct {
    bool record;
    std::optional<ScriptedReply> refresh;
    StartOutcome outcome;
  } cases[] = {
      {false, std::nullopt, StartOutcome::NoRecord},
      {true, status(401), StartOutcome::Refused},
      {true, unreachable(), StartOutcome::Offline},
  };
  for (const auto& c : cases) {
    VaultFixture vault;
    if (c.record) vault.store_record(kUser, kOldRefresh);
    if (c.refresh) vault.platform().answer("/api/auth/refresh", *c.refresh);
    testing::internal::CaptureStderr();
    // The capture spans begin() and finish(), so the comparison covers what either of them writes.
    auto result = tavro::signin::PendingStart::begin(vault.config(), vault.dir(), kStart).finish();
    const std::string word(tavro::signin::start_outcome_word(c.outcome));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavro-signin] start: own sign-in (" + word + ")\n");
    ASSERT_FALSE(result.has_value()) << word;
    EXPECT_EQ(result.error(), c.outcome) << word;
    // Checked once finish() has returned, when the flow must have given up its lock whatever the
    // outcome.
    EXPECT_FALSE(std::filesystem::exists(vault.dir() / "device.lock")) << word;
  }
}

}  // namespace
