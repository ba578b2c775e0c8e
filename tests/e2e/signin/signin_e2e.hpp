// What the shared sign-in's end-to-end tests share: a private Secret Service
// and vault per test, testbed shells that see both, the sign-in test panel
// and its per-load plans, and looks into the record, the double's sign-in
// service and the shells' sign-out watchers. Main thread of the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/e2e/fixture.hpp>
#include <tavro/e2e/secret_service.hpp>
#include <tavro/platform_double/signin_service.hpp>
#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault.hpp>
#include <tavro/shared_signin/vault_dir.hpp>
#include <thread>
#include <vector>

namespace tavro::e2e::signin {

using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kHandoffLine = "[tavro-signin] start: shared session \u2192 ticket hand-off";
inline const std::string kElsewhereLine =
    "[tavro-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
inline const std::string kForgetHereLine = "[tavro-signin] forget: this app clears its cookies now";
inline const std::string kBuiltInPanel = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";

// The name the shell gives its sign-out watcher thread.
inline const std::string kWatcherThread = "signout-watcher";

inline std::string own_signin_line(const std::string& word) {
  return "[tavro-signin] start: own sign-in (" + word + ")";
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The task folder of `pid`'s sign-out watcher thread in /proc; none while it has none.
inline std::optional<std::filesystem::path> watcher_task(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(
           std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name) && name == kWatcherThread) return task.path();
  }
  return std::nullopt;
}

// The bytes a thread has read so far; none once it is gone.
inline std::optional<std::uint64_t> bytes_read(const std::filesystem::path& task) {
  std::ifstream in(task / "io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

class SigninE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    // One private Secret Service per test process: the process keeps its
    // first session-bus connection, so a later bus would not be seen here.
    static std::unique_ptr<SecretService> secrets = [] {
      auto started = SecretService::start();
      if (!started) ADD_FAILURE() << started.error();
      return started ? std::move(*started) : nullptr;
    }();
    ASSERT_NE(secrets, nullptr);
    m_secrets = secrets.get();
    m_secrets->use_in_this_process();
    m_store = shared_signin::secret_service_store(30s);  // a hang guard: a loaded machine is slow
    auto ids = shared_signin::vault_ids();
    m_id = *shared_signin::vault_entry(ids.service, ids.account);
    ASSERT_TRUE(m_store->remove(m_id).has_value());
    // The test panel, also where a forget-here sends the page.
    std::ifstream in(pages_dir() / "signin-panel.html");
    m_panel_html.assign(std::istreambuf_iterator<char>(in), {});
    platform().serve_page("/app/robotics", m_panel_html);
  }
  void TearDown() override {
    // What the shells said (their start line names the way the start went);
    // the product writes no token or ticket there, which the tests check.
    // A shell that ended before the test let it (a crash among them) says so.
    if (HasFailure()) {
      for (std::size_t i = 0; i < m_shells.size(); ++i) {
        std::cerr << "shell " << i << " stderr:\n" << m_shells[i]->err() << "\n";
        if (auto status = m_shells[i]->wait_exit(0ms))
          std::cerr << "shell " << i << " had ended with status " << *status << " (128 + signal)\n";
      }
    }
    m_shells.clear();
    if (m_store) (void)m_store->remove(m_id);
    m_store.reset();
    E2eTest::TearDown();
  }

  std::filesystem::path vault_dir() const { return scratch() / "vault"; }

  // The start address of a panel whose loads take the plans queued for `who`.
  static std::string panel_for(const std::string& who) {
    return "https://app.tavro.test/signin-panel.html?who=" + who;
  }

  // Puts a child on the test's keyring and vault, unless `options` chose others.
  void use_test_vault(ChildOptions& options) const {
    options.env_set.try_emplace("DBUS_SESSION_BUS_ADDRESS", m_secrets->bus_address());
    options.env_set.try_emplace("TAVRO_SIGNIN_DIR", vault_dir().string());
  }

  // A testbed shell on the test's keyring and vault; it ends with the test.
  Child& shell(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ChildOptions options;
    options.args = std::move(args);
    options.env_set = std::move(env);
    use_test_vault(options);
    auto child = start_testbed(std::move(options));
    if (!child) throw std::runtime_error("testbed did not start");
    m_shells.push_back(std::move(child));
    return *m_shells.back();
  }
  Child& panel_shell(const std::string& who, std::map<std::string, std::string> env = {}) {
    return shell({panel_for(who)}, std::move(env));
  }

  // The testbed run to its end with a command-line switch.
  std::unique_ptr<Child> run_testbed(std::vector<std::string> args,
                                     std::map<std::string, std::string> env = {}) {
    ChildOptions options;
    options.args = std::move(args);
    options.env_set = std::move(env);
    use_test_vault(options);
    auto child = start_testbed(std::move(options));
    if (child) child->wait_exit(30s);
    return child;
  }

  // The next load of `who`'s panel runs `steps` and reports under `key`.
  void plan(const std::string& who, const std::string& key, json steps = json::array()) {
    platform().script_json("/__test/plan/" + who, 200, {{"key", key}, {"steps", std::move(steps)}},
                           platform_double::Persistence::once);
  }
  // A plan step that waits for go_ahead(name), and that go-ahead.
  static json wait_for_go_ahead(const std::string& name) { return {{"wait_for", "/__test/go/" + name}}; }
  void go_ahead(const std::string& name) { platform().serve_page("/__test/go/" + name, "go"); }
  json report(const std::string& key, std::size_t count = 1, std::chrono::milliseconds timeout = 60s) {
    auto body = platform().wait_report(key, timeout, count);
    EXPECT_TRUE(body.has_value()) << "no report " << key << " #" << count;
    return body.value_or(json::object());
  }

  // A platform account with a client session, stored as the shared record.
  json seed_shared_record(const std::string& user_id = "user_1") {
    auto account =
        json::parse(platform().signin().control("accounts", post_body({{"user_id", user_id}}))->body);
    store_record(user_id, account["refresh_token"]);
    return account;
  }
  void store_record(const std::string& user_id, const std::string& refresh_token) {
    auto record = shared_signin::SharedRecord::new_(user_id, refresh_token);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(m_store->write(m_id, record->to_json()).has_value());
  }
  std::optional<std::string> stored_text() {
    auto text = m_store->read(m_id);
    if (!text) ADD_FAILURE() << "the test's own store read failed: " << text.error();
    return text ? *text : std::nullopt;
  }
  std::optional<shared_signin::SharedRecord> stored_record() {
    auto text = stored_text();
    return text ? shared_signin::parse_shared_record(*text) : std::nullopt;
  }
  std::vector<std::string> live_refresh_tokens(const std::string& user_id = "user_1") {
    auto state = platform().signin().state_json();
    auto accounts = state["accounts"];
    if (!accounts.contains(user_id)) return {};
    return accounts[user_id]["live_refresh_tokens"].get<std::vector<std::string>>();
  }

  std::filesystem::path marker_path() const { return vault_dir() / "signed-out-at"; }
  // A sign-out as another program makes it: the marker's bytes, the current
  // Unix time in milliseconds (past the last value) and a line feed.
  void raise_marker() {
    ASSERT_TRUE(shared_signin::ensure_vault_dir(vault_dir()).has_value());
    std::int64_t last = 0;
    std::ifstream(marker_path()) >> last;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::ofstream out(marker_path(), std::ios::binary | std::ios::trunc);
    out << std::max(now, last + 1) << "\n";
    ASSERT_TRUE(out.flush());
  }
  // Waits until the watcher of `shell` has made `checks` more checks and begun
  // the next one, so those have ended. It reads nothing but the marker, whole
  // in one read each check, so the bytes it has read count its checks. False
  // when there is no marker or watcher, the watcher ends, or the hang guard ends.
  bool wait_watcher_checks(Child& shell, std::size_t checks, std::chrono::milliseconds guard = 30s) {
    std::error_code error;
    const auto marker = std::filesystem::file_size(marker_path(), error);
    const auto task = watcher_task(shell.pid());
    const auto start = task ? bytes_read(*task) : std::nullopt;
    if (error || marker == 0 || !start) return false;
    for (const auto deadline = std::chrono::steady_clock::now() + guard;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      const auto now = bytes_read(*task);
      if (!now) return false;
      if (*now - *start >= (checks + 1) * marker) return true;
    }
    return false;
  }
  // A lock file as a live process of another shell leaves it, `age` old.
  void hold_lock(std::chrono::seconds age = 0s, pid_t holder = getppid()) {
    ASSERT_TRUE(shared_signin::ensure_vault_dir(vault_dir()).has_value());
    const auto path = vault_dir() / "device.lock";
    std::ofstream(path) << holder << "\n";
    const auto when = std::filesystem::file_time_type::clock::now() - age;
    std::filesystem::last_write_time(path, when);
  }

  static platform_double::ServiceRequest post_body(const json& body) {
    return {"POST", "", {}, "", "", body.dump()};
  }

  std::string m_panel_html;

 private:
  SecretService* m_secrets = nullptr;
  std::unique_ptr<shared_signin::CredentialStore> m_store;
  shared_signin::CredentialId m_id;
  std::vector<std::unique_ptr<Child>> m_shells;
};

}  // namespace tavro::e2e::signin
