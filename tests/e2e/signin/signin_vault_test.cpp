// The vault as others may leave it: a folder another user made at the
// predictable name, a FIFO as the marker, a shared folder with the sticky
// bit, a stored record text with a byte-order mark.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

namespace fs = std::filesystem;

// Another user's id: the tests run as root, which may hand files to it.
constexpr uid_t kNobody = 65534;

class SigninVault : public SigninE2e {
 protected:
  // A shell on the folder it computes itself: no chosen folder, no runtime
  // folder, so the base is a temporary folder shared like /tmp.
  std::map<std::string, std::string> computed_vault_env() {
    const fs::path tmp = scratch() / "tmp";
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    return {{"TAVRO_SIGNIN_DIR", ""},
            {"XDG_RUNTIME_DIR", ""},
            {"TMPDIR", tmp.string()},
            {"HOME", (scratch() / "home").string()}};
  }
  fs::path computed_vault_dir() const {
    return scratch() / "tmp" / shared_signin::vault_dir_name((scratch() / "home").string());
  }

  // The marker as another user raises it in a folder of theirs.
  static void raise_as_nobody(const fs::path& dir) {
    const fs::path marker = dir / "signed-out-at";
    std::ofstream(marker, std::ios::trunc) << shared_signin::unix_millis_now() << "\n";
    ASSERT_EQ(::chown(marker.c_str(), kNobody, kNobody), 0);
  }
};

TEST_F(SigninVault, FolderMadeByAnotherUserIsNotFollowed) {
  auto env = computed_vault_env();
  const fs::path dir = computed_vault_dir();
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  raise_as_nobody(dir);

  plan("a", "a-1");
  auto& shell = panel_shell("a", env);
  EXPECT_FALSE(report("a-1")["signed_in_at_load"]);
  plan("a", "a-2");  // a load the watcher would cause
  for (int raise = 0; raise < 3; ++raise) {
    std::this_thread::sleep_for(1600ms);  // one watcher tick or more per raise
    raise_as_nobody(dir);
  }
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 0u) << shell.err();
  EXPECT_TRUE(platform().reports("a-2").empty());
  const std::string why = "[tavro-signin] sign-out marker not read: vault directory " + dir.string() +
                          " belongs to another user\n";
  EXPECT_EQ(count_of(shell.err(), why), 1u) << shell.err();
}

TEST_F(SigninVault, FifoAsMarkerDoesNotHoldUpStartUp) {
  ASSERT_TRUE(shared_signin::ensure_vault_dir(vault_dir()).has_value());
  const fs::path marker = vault_dir() / "signed-out-at";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  plan("a", "a-1");
  auto& shell = panel_shell("a");
  EXPECT_EQ(report("a-1", 1, 30s)["href"], panel_for("a"));
  std::this_thread::sleep_for(3500ms);  // watcher ticks read it too
  EXPECT_EQ(count_of(shell.err(), "[tavro-signin] sign-out marker not read: " + marker.string() +
                                      " is not a regular file\n"),
            1u)
      << shell.err();
}

TEST_F(SigninVault, SharedStickyFolderHoldsLockAndMarker) {
  // A folder like /tmp: everybody may write, the sticky bit guards each file.
  const fs::path shared = scratch() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::map<std::string, std::string> env{{"TAVRO_SIGNIN_DIR", shared.string()}};
  seed_shared_record();

  plan("a", "a-1");
  auto& first = panel_shell("a", env);
  EXPECT_TRUE(report("a-1")["signed_in_at_load"]);  // the hand-off took the lock
  EXPECT_TRUE(first.wait_output(kHandoffLine, 5s)) << first.err();
  plan("a", "a-2");
  plan("b", "b-1", {{{"cmd", "tavro_signin_forget"}}});
  panel_shell("b", env);
  EXPECT_EQ(report("b-1")["results"], json::parse(R"([{"ok":true}])"));
  // The first shell reads the marker the second one raised.
  auto again = report("a-2", 1, 20s);
  EXPECT_FALSE(again["signed_in_at_load"]) << again.dump();
  EXPECT_TRUE(first.wait_output(kElsewhereLine, 5s)) << first.err();
  EXPECT_FALSE(stored_text().has_value());
  EXPECT_FALSE(fs::exists(shared / "device.lock"));
}

TEST_F(SigninVault, RecordTextWithByteOrderMarkReadsAsSignedOut) {
  auto record = shared_signin::SharedRecord::new_("user_1", "abcdefghijklmnop");
  ASSERT_TRUE(record.has_value());
  auto store = shared_signin::secret_service_store(30s);
  const auto ids = shared_signin::vault_ids();
  const auto id = *shared_signin::vault_entry(ids.service, ids.account);
  const struct {
    std::string text;
    const char* line;
  } cases[] = {
      {" \t\r\n" + record->to_json() + "\r\n", "shared sign-in: signed in\n"},
      {"\xEF\xBB\xBF" + record->to_json(), "shared sign-in: signed out\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->write(id, c.text).has_value());
    auto cli = run_testbed({"--tavro-signin-state"});
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(cli->out(), c.line) << c.text;
  }
}

}  // namespace
}  // namespace tavro::e2e::signin
