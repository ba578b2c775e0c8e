// The command-line sign-in modes as a real process: standard streams through
// pipes, exit codes, the real Secret Service of the test set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tavro/e2e/secret_service.hpp>
#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault.hpp>
#include <vector>

#include "run_process.hpp"

#if defined(__SANITIZE_ADDRESS__)
// libsecret and GIO keep per-process D-Bus proxies alive until exit; they are
// not ours to free. GLib has no frame pointers, so only the slow unwinder sees
// the frames these match.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\nleak:secret_service_get\nleak:secret_collection_new_for_dbus_"
         "path\n"
         "leak:g_dbus_proxy_new\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif

namespace {

namespace ss = tavro::shared_signin;
using tavro::signin::testing::ProcessResult;
using tavro::signin::testing::run_process;

class SigninCliProcess : public testing::Test {
 protected:
  void SetUp() override {
    // A keyring of this process's own: shells of other tests started under the
    // same harness would act on a record in the shared one. The process keeps
    // its first session-bus connection, so one service serves every test here.
    static std::unique_ptr<tavro::e2e::SecretService> secrets = [] {
      auto started = tavro::e2e::SecretService::start();
      if (!started) ADD_FAILURE() << started.error();
      return started ? std::move(*started) : nullptr;
    }();
    ASSERT_NE(secrets, nullptr);
    secrets->use_in_this_process();
    std::string pattern = (std::filesystem::temp_directory_path() / "signin-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_store = ss::secret_service_store(std::chrono::seconds(30));  // a hang guard: a loaded machine is slow
    auto ids = ss::vault_ids();
    m_id = *ss::vault_entry(ids.service, ids.account);
    ASSERT_TRUE(m_store->remove(m_id).has_value());
  }
  void TearDown() override {
    if (m_store) (void)m_store->remove(m_id);
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }

  std::filesystem::path vault_dir() const { return m_root / "vault"; }

  ProcessResult probe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), TAVRO_SIGNIN_CLI_PROBE);
    env.emplace("TAVRO_SIGNIN_DIR", vault_dir().string());
    return run_process(args, env);
  }

  void store_record() {
    auto record = ss::SharedRecord::new_("user_42", "old-refresh-token-0001");
    ASSERT_TRUE(m_store->write(m_id, record->to_json()).has_value());
  }
  bool record_stored() {
    auto text = m_store->read(m_id);
    return text && text->has_value();
  }

  std::filesystem::path m_root;
  std::unique_ptr<ss::CredentialStore> m_store;
  ss::CredentialId m_id;
};

TEST_F(SigninCliProcess, StateModeOneLineOnStandardOutput) {
  auto out = probe({"--tavro-signin-state"});
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.exit_code, 0);

  store_record();
  for (const auto& env :
       std::vector<std::map<std::string, std::string>>{{}, {{"TAVRO_SHARED_SIGNIN", "0"}}}) {
    out = probe({"--tavro-signout", "--tavro-signin-state"}, env);
    EXPECT_EQ(out.out, "shared sign-in: signed in\n");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.exit_code, 0);
  }
  EXPECT_TRUE(record_stored());
}

TEST_F(SigninCliProcess, SignoutModeRemovesTheRecord) {
  store_record();
  // TAVRO_SHARED_SIGNIN is not consulted; the revocation request finds no
  // platform on loopback and is ignored.
  auto out =
      probe({"https://app.tavro.test/app/robotics", "--tavro-signout"}, {{"TAVRO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(record_stored());
  EXPECT_TRUE(std::filesystem::exists(vault_dir() / "signed-out-at"));

  out = probe({"--tavro-signout"});
  EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(out.exit_code, 0);
}

TEST_F(SigninCliProcess, SignoutWhileAnotherProcessHoldsTheLock) {
  store_record();
  std::filesystem::create_directories(vault_dir());
  std::filesystem::permissions(vault_dir(), std::filesystem::perms::owner_all);
  std::ofstream(vault_dir() / "device.lock") << getpid() << "\n";
  auto out = probe({"--tavro-signout"});
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_TRUE(record_stored());
}

TEST_F(SigninCliProcess, NearMissesLeaveStartUpToGoOn) {
  store_record();
  for (const char* arg : {"--TAVRO-SIGNOUT", "--tavro-signout=1", "-tavro-signout", "--tavro-signout "}) {
    auto out = probe({arg});
    EXPECT_EQ(out.out, "no switch\n") << arg;
    EXPECT_EQ(out.exit_code, 3) << arg;
  }
  EXPECT_TRUE(record_stored());
}

}  // namespace
