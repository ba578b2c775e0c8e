/*
 * Drives mint_task, adopt_task, forget_task and the calls beneath them against an in-memory store,
 * scripted HTTP replies and a scratch directory. The fixture owns the HTTP state and hands it to
 * the clients that its config creates, so a test queues replies first, runs a task, then reads
 * what was sent. Outcomes are judged by the returned value, the exact line on standard error, the
 * requests, the stored text and the files `device.lock` and `signed-out-at`. Mint takes two
 * replies, ticket then session, while adopt takes just the session.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <tavro/shared_signin/vault.hpp>

#include "fake_http.hpp"
#include "scratch_dir.hpp"

namespace tavro::shared_signin {
namespace {

namespace fs = std::filesystem;
// The logout body expected in SignOutWithRecordWhilePlatformUnreachable spells this value out, so
// change both together.
const std::string good_token = "refresh-0123456789abcdef";
// Must be the same pair that vault_ids() gives, as ErrorWordsAndKinds pins; otherwise put_raw and
// stored() would look at a different entry from the one the tasks use.
const CredentialId shared_id{"io.tavro.desktop.signin", "shared"};

// A memory store whose deletes fail, for the sign-out that cannot delete.
class NoDeleteStore : public MemoryStore {
 public:
  // Reading is left as in MemoryStore, so a sign-out finds the record and gets as far as the
  // delete.
  std::expected<void, std::string> remove(const CredentialId&) override {
    return std::unexpected(std::string("delete refused"));
  }
};

class VaultOps : public testing::Test {
 public:
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  MemoryStore store;
  ScratchDir scratch;
  // Built from `scratch`, which therefore has to be declared first. The fixture does not create
  // this directory, and BlankInputTakesNoLockAndSendsNothing relies on that.
  fs::path dir = scratch.path() / "vault";

  SigninConfig config(CredentialStore& which) {
    // The factory captures the shared pointer by value, so each client it makes works on the same
    // replies and sent list that the test sees.
    return SigninConfig{"https://app.tavro.test", "", which, {}, [state = http] {
                          return std::unique_ptr<HttpClient>(std::make_unique<FakeHttpClient>(state));
                        }};
  }
  SigninConfig config() { return config(store); }

  std::optional<std::string> stored() {
    auto text = store.read(shared_id);
    // A failed read and an absent entry both come out as nullopt here; use read_shared_record
    // where the difference matters.
    return text ? *text : std::nullopt;
  }
  // The arguments are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes.
  void answer_session(std::string user_id, std::string refresh) {
    http->answer(200,
                 R"({"user":{"id":")" + user_id + R"("},"token":"acc","refreshToken":")" + refresh + R"("})");
  }
  void answer_ticket() { http->answer(200, R"({"ticket":"ticket-0123456789ab"})"); }

  // Runs `task` and gives what it wrote on standard error.
  template <typename Task>
  std::string logged(Task task) {
    // GoogleTest allows one stderr capture at a time, so calls to logged() cannot be nested.
    testing::internal::CaptureStderr();
    task();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(VaultOps, ErrorWordsAndKinds) {
  struct Case {
    SigninError error;
    const char* word;
    SigninErrorKind kind;
  };
  // Four of the seven errors share the kind Other, so the word is what tells them apart.
  for (const Case& c : {Case{SigninError::Busy, "busy", SigninErrorKind::Busy},
                        Case{SigninError::Refused, "refused", SigninErrorKind::Refused},
                        Case{SigninError::NoVault, "no-vault", SigninErrorKind::NoVault},
                        Case{SigninError::BadToken, "bad-token", SigninErrorKind::Other},
                        Case{SigninError::BadTicket, "bad-ticket", SigninErrorKind::Other},
                        Case{SigninError::Unavailable, "unavailable", SigninErrorKind::Other},
                        Case{SigninError::BadReply, "bad-reply", SigninErrorKind::Other}}) {
    EXPECT_EQ(signin_error_word(c.error), c.word);
    EXPECT_EQ(signin_error_kind(c.error), c.kind);
  }
  EXPECT_EQ(signin_error_from(NetError::Refused), SigninError::Refused);
  EXPECT_EQ(signin_error_from(NetError::Unavailable), SigninError::Unavailable);
  EXPECT_EQ(signin_error_from(NetError::BadReply), SigninError::BadReply);
  const VaultIds ids = vault_ids();
  EXPECT_EQ(ids.service, "io.tavro.desktop.signin");
  EXPECT_EQ(ids.account, "shared");
}

TEST_F(VaultOps, MintWritesTheSessionAsRecord) {
  answer_ticket();
  answer_session("user_1", good_token);
  std::expected<void, std::string> result;
  // The token has a leading space and an inner tab; the two spaces after Bearer below show that it
  // is sent untrimmed.
  EXPECT_EQ(logged([&] { result = mint_task(config(), dir, " access\ttoken"); }),
            "[tavro-signin] mint: shared record written\n");
  ASSERT_TRUE(result);
  ASSERT_EQ(http->sent.size(), 2u);
  EXPECT_EQ(http->sent[0].authorization, "Bearer  access\ttoken");
  // The ticket from the first reply has to come back as the body of the second request.
  EXPECT_EQ(http->sent[1].body, R"({"ticket":"ticket-0123456789ab"})");
  const auto record = parse_shared_record(stored().value_or(""));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "user_1");
  EXPECT_EQ(record->refresh_token, good_token);
  EXPECT_GT(record->updated_at, 0);
  // The lock file is gone once the task returns, and a mint leaves no sign-out marker.
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
}

TEST_F(VaultOps, BlankInputTakesNoLockAndSendsNothing) {
  std::expected<void, std::string> result;
  // The last three bytes are U+3000, the ideographic space, so blank covers more than ASCII
  // whitespace.
  EXPECT_EQ(logged([&] { result = mint_task(config(), dir, " \t \xE3\x80\x80"); }),
            "[tavro-signin] mint: bad-token\n");
  EXPECT_EQ(result.error(), "bad-token");
  EXPECT_EQ(logged([&] { result = adopt_task(config(), dir, ""); }), "[tavro-signin] adopt: bad-ticket\n");
  EXPECT_EQ(result.error(), "bad-ticket");
  EXPECT_TRUE(http->sent.empty());
  // The lock file lives in this directory, so its absence shows that the input was rejected before
  // any locking.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(VaultOps, MintFailuresLeaveTheRecord) {
  store.put_raw(shared_id, "previous");
  struct Case {
    const char* name;
    std::function<void(VaultOps&)> script;
    const char* word;
    std::size_t requests;
  };
  // The request count tells at which step a case stopped: 1 means the ticket exchange failed, 2
  // means the session reply was reached. The 401 case carries a ticket in its body to show that
  // the status decides.
  const Case cases[] = {
      {"ticket refused", [](VaultOps& t) { t.http->answer(401, R"({"ticket":"x"})"); }, "refused", 1},
      {"unreachable", [](VaultOps& t) { t.http->fail(NetError::Unavailable); }, "unavailable", 1},
      {"no ticket member", [](VaultOps& t) { t.http->answer(200, R"({"other":1})"); }, "bad-reply", 1},
      {"session refused",
       [](VaultOps& t) {
         t.answer_ticket();
         t.http->answer(403, "{}");
       },
       "refused", 2},
      {"user id with space",
       [](VaultOps& t) {
         t.answer_ticket();
         t.answer_session("a b", good_token);
       },
       "no-vault", 2},
      {"short refresh token",
       [](VaultOps& t) {
         t.answer_ticket();
         // This token has 15 characters and is rejected, while the 24 of good_token pass.
         t.answer_session("user", "fifteen-chars15");
       },
       "no-vault", 2},
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so leftover requests would spoil the next count and leftover
    // replies would answer the wrong case.
    http->sent.clear();
    http->replies.clear();
    c.script(*this);
    std::expected<void, std::string> result;
    const std::string log = logged([&] { result = mint_task(config(), dir, "tok"); });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.word) << c.name;
    EXPECT_EQ(log, std::string("[tavro-signin] mint: ") + c.word + "\n") << c.name;
    EXPECT_EQ(http->sent.size(), c.requests) << c.name;
    EXPECT_EQ(stored(), "previous") << c.name;
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << c.name;
  }
}

TEST_F(VaultOps, StoreFailureIsNoVault) {
  // The session reply is good, which leaves the store as the one cause of the failure.
  answer_session("user", good_token);
  store.set_failure("store down");
  std::expected<void, std::string> result;
  EXPECT_EQ(logged([&] { result = adopt_task(config(), dir, "tk"); }), "[tavro-signin] adopt: no-vault\n");
  EXPECT_EQ(result.error(), "no-vault");
}

TEST_F(VaultOps, TooLongRecordIsNoVaultAndOldKept) {
  store.put_raw(shared_id, "previous");
  // The two values take 64 + 1200 = 1264 characters, leaving 16 below the limit for the rest of
  // the record.
  answer_session(std::string(64, 'u'), std::string(1200, 't'));  // valid, but over 1280 characters written
  auto result = adopt_task(config(), dir, "tk");
  EXPECT_EQ(result.error(), "no-vault");
  EXPECT_EQ(stored(), "previous");
}

TEST_F(VaultOps, BusyWhenAnotherHolderKeepsTheLock) {
  // `held` stays in scope to the end of the test, so both the mint and the sign-out below meet a
  // taken lock.
  auto held = acquire_vault_lock(dir, std::chrono::nanoseconds(0));
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  std::expected<void, std::string> result;
  EXPECT_EQ(logged([&] { result = mint_task(config(), dir, "tok"); }), "[tavro-signin] mint: busy\n");
  EXPECT_EQ(result.error(), "busy");
  // The mint has to keep trying for at least three seconds before it reports busy, which makes
  // this test slow by design.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(http->sent.empty());
  SharedVault vault = make_shared_vault(config(), dir);
  EXPECT_EQ(sign_out_shared(vault).error(), SigninError::Busy);
  // A sign-out that could not get the lock must not leave a marker.
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
}

TEST_F(VaultOps, SignOutWithoutRecord) {
  std::expected<bool, std::string> result;
  EXPECT_EQ(logged([&] { result = forget_task(config(), dir); }), "[tavro-signin] forget: no record\n");
  ASSERT_TRUE(result);
  // ASSERT_TRUE above tests the expected, this line the bool inside it: having nothing to remove
  // is a success that holds false.
  EXPECT_FALSE(*result);
  EXPECT_TRUE(http->sent.empty());
  EXPECT_GT(read_signed_out_at(dir), 0);
}

TEST_F(VaultOps, SignOutDeletesInvalidRecordWithoutRequest) {
  // The entry does hold a refresh token, but as it does not parse as a record, no logout is sent
  // for it.
  store.put_raw(shared_id, R"({"v":2,"user_id":"u","refresh_token":"refresh-0123456789abcdef"})");
  auto result = forget_task(config(), dir);
  ASSERT_TRUE(result);
  // False although the entry is deleted: the bool tells whether a valid record was found, not
  // whether the store changed.
  EXPECT_FALSE(*result);
  EXPECT_TRUE(http->sent.empty());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_GT(read_signed_out_at(dir), 0);
}

TEST_F(VaultOps, SignOutWithRecordWhilePlatformUnreachable) {
  // No reply is queued, and the sign-out must still succeed and delete the record.
  store.put_raw(shared_id, SharedRecord{1, "u", good_token, 5}.to_json());
  std::expected<bool, std::string> result;
  EXPECT_EQ(logged([&] { result = forget_task(config(), dir); }), "[tavro-signin] forget: record removed\n");
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  ASSERT_EQ(http->sent.size(), 1u);
  EXPECT_EQ(http->sent[0].path, "/api/auth/logout");
  EXPECT_EQ(http->sent[0].body, R"({"everywhere":true,"refreshToken":"refresh-0123456789abcdef"})");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(VaultOps, MarkerRaisedPastFutureValueAndStrictlyGrows) {
  // One hour ahead in milliseconds, as if the clock had since been set back.
  const std::int64_t ahead = unix_millis_now() + 3'600'000;
  ASSERT_TRUE(ensure_vault_dir(dir));
  ASSERT_TRUE(write_signed_out_at(dir, ahead));
  SharedVault vault = make_shared_vault(config(), dir);
  ASSERT_TRUE(sign_out_shared(vault));
  // The current time is lower than the stored marker, so the new value is the old one plus one:
  // ahead + 1, then ahead + 2 on the next call.
  EXPECT_EQ(read_signed_out_at(dir), ahead + 1);
  ASSERT_TRUE(sign_out_shared(vault));
  EXPECT_EQ(read_signed_out_at(dir), ahead + 2);

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // sign-out. An unreadable marker loses its old value, and the result falls back to the current
  // time instead of ahead + 3.
  std::ofstream(dir / "signed-out-at") << "garbage";
  const std::int64_t before = unix_millis_now();
  ASSERT_TRUE(sign_out_shared(vault));
  EXPECT_GE(read_signed_out_at(dir), before);
  EXPECT_LE(read_signed_out_at(dir), unix_millis_now());
}

TEST_F(VaultOps, SignOutStoreFailures) {
  // Here already the read fails, so the sign-out stops before the logout request and the marker.
  store.set_failure("locked");
  SharedVault vault = make_shared_vault(config(), dir);
  EXPECT_EQ(sign_out_shared(vault).error(), SigninError::NoVault);
  EXPECT_TRUE(http->sent.empty());
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));

  NoDeleteStore no_delete;
  no_delete.put_raw(shared_id, SharedRecord{1, "u", good_token, 5}.to_json());
  std::expected<bool, std::string> result;
  EXPECT_EQ(logged([&] { result = forget_task(config(no_delete), dir); }),
            "[tavro-signin] forget: no-vault\n");
  EXPECT_EQ(result.error(), "no-vault");
  EXPECT_EQ(http->sent.size(), 1u);  // the logout went out before the delete failed
  // A failed delete leaves no marker, yet the lock is still released.
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(VaultOps, ReadSharedRecordThroughTheStore) {
  SharedVault vault = make_shared_vault(config(), dir);
  // An empty store is a successful read holding nullopt; value() would throw if the read had
  // failed.
  EXPECT_EQ(read_shared_record(vault).value(), std::nullopt);
  // The array form has no time in it, so updated_at reads as 0.
  store.put_raw(shared_id, "[1,\"u\",\"" + good_token + "\"]");
  EXPECT_EQ(read_shared_record(vault).value(), (SharedRecord{1, "u", good_token, 0}));
  store.put_raw(shared_id, "not a record");
  EXPECT_EQ(read_shared_record(vault).value(), std::nullopt);
  EXPECT_EQ(stored(), "not a record");  // reading never changes the credential
  // A lone 0xFF byte is not valid UTF-8.
  store.put_raw(shared_id, "\xff");
  EXPECT_FALSE(read_shared_record(vault));  // not text: a store error, not "no record"
  EXPECT_FALSE(vault_entry("", "shared"));
  EXPECT_TRUE(vault_entry("s", "a"));
}

}  // namespace
}  // namespace tavro::shared_signin
