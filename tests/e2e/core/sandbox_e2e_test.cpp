// Web content in WebKit's sandbox on the real testbed binary: the web process
// lives in a mount namespace of its own that does not hold the user's files.
#include <fstream>
#include <sstream>

#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path proc(pid_t pid) {
  return fs::path("/proc") / std::to_string(pid);
}

std::vector<pid_t> web_processes(pid_t shell) {
  std::vector<pid_t> out;
  for (pid_t pid : process_tree(shell))
    if (read_text(proc(pid) / "comm").starts_with("WebKitWebProces")) out.push_back(pid);
  return out;
}

std::string mount_namespace(pid_t pid) {
  std::error_code error;
  return fs::read_symlink(proc(pid) / "ns/mnt", error).string();
}

// `path` as the process sees it: through its own root, in its own mount namespace.
bool sees(pid_t pid, const fs::path& path) {
  std::error_code error;
  return fs::exists(proc(pid) / "root" / path.relative_path(), error);
}

TEST_F(CoreE2E, WebContentRunsInAMountNamespaceWithoutTheUsersFiles) {
  const auto home = scratch() / "home";
  const fs::path secrets[] = {home / ".ssh/id_ed25519", home / ".local/share/keyrings/login.keyring",
                              home / "notes.txt"};
  for (const auto& secret : secrets) {
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "secret\n";
  }
  platform().serve_page("/app/robotics", page("up", "location.href"));
  start_shell({});
  ASSERT_EQ(report("up"), k_panel);

  const auto web = web_processes(shell().pid());
  ASSERT_FALSE(web.empty()) << "no web process under the shell";
  const auto shell_namespace = mount_namespace(shell().pid());
  ASSERT_FALSE(shell_namespace.empty());
  for (pid_t pid : web) {
    EXPECT_NE(mount_namespace(pid), shell_namespace) << "web process " << pid;
    for (const auto& secret : secrets) {
      EXPECT_TRUE(sees(shell().pid(), secret)) << secret;
      EXPECT_FALSE(sees(pid, secret)) << "web process " << pid << " sees " << secret;
    }
  }
}

}  // namespace
}  // namespace tavro::e2e::core
