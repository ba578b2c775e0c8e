// Web content in WebKit's sandbox on the real testbed binary: the web process
// lives in a mount namespace of its own that does not hold the user's files,
// and a sandbox that cannot start ends the shell with one line that says so.
#include <csignal>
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
  ASSERT_EQ(report("up"), kPanel);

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

// The line a shell whose sandbox cannot start ends with.
bool is_sandbox_line(const std::string& line) {
  return line.starts_with("web content sandbox (bubblewrap) could not start: ") &&
         line.ends_with(
             "; WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 runs web content unsandboxed, at your own risk");
}

std::size_t sandbox_lines(const std::string& text) {
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += is_sandbox_line(line);
  return count;
}

// The shell's /usr/bin/bwrap is replaced, in a mount namespace of the shell's
// own, by a script that breaks the sandbox the way a system can: bwrap that
// is refused its namespaces (as where unprivileged user namespaces are off),
// for every helper or for the web process alone, or a web process that dies
// inside the sandbox as it starts.
TEST_F(CoreE2E, SandboxThatCannotStartEndsTheShellWithOneLine) {
  const auto real_bwrap = scratch() / "real-bwrap";
  fs::copy_file("/usr/bin/bwrap", real_bwrap);
  const std::string refuse =
      "echo 'bwrap: No permissions to create a new namespace, likely because the kernel does not allow "
      "non-privileged user namespaces.' >&2\nexit 1\n";
  const std::string proxy_through =
      "case \"$*\" in *xdg-dbus-proxy*) exec '" + real_bwrap.string() + "' \"$@\";; esac\n";
  struct Case {
    std::string name;
    std::string script;  // the body of the stand-in bwrap
    bool unsandboxed;    // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  };
  const Case cases[] = {
      {"refused", refuse, false},
      {"refused-web-process", proxy_through + refuse, false},
      // Here a web process dies as it starts below about 8 GB of address space.
      {"web-process-dies", proxy_through + "ulimit -v 2000000\nexec '" + real_bwrap.string() + "' \"$@\"\n",
       false},
      {"refused-but-unsandboxed", refuse, true},
  };
  platform().serve_page("/app/robotics", page("loaded", "true"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stand_in = scratch() / ("bwrap-" + c.name);
    std::ofstream(stand_in) << "#!/bin/sh\n" << c.script;
    fs::permissions(stand_in, fs::perms::owner_all);
    start_through({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "mount --bind \"$0\" /usr/bin/bwrap && exec \"$@\"", stand_in.string()});
    std::map<std::string, std::string> env;
    if (c.unsandboxed) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    const auto loads_before = platform().reports("loaded").size();
    start_shell({}, env);
    if (c.unsandboxed) {
      EXPECT_TRUE(platform().wait_report("loaded", 45s, loads_before + 1));
      EXPECT_TRUE(shell().running());
      EXPECT_EQ(sandbox_lines(shell().err()), 0u) << shell().err();
      continue;
    }
    const auto status = shell().wait_exit(60s);
    ASSERT_TRUE(status) << "the shell still runs; stderr:\n" << shell().err();
    EXPECT_EQ(*status, 128 + SIGABRT) << shell().err();
    EXPECT_EQ(sandbox_lines(shell().err()), 1u) << shell().err();
    EXPECT_EQ(platform().reports("loaded").size(), loads_before);
  }
}

}  // namespace
}  // namespace tavro::e2e::core
