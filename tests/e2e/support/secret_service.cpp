/*
 * Starts a private D-Bus daemon, then a keyring daemon connected to it, and reports success only
 * once a secret has been stored, read back and cleared. Each step needs the one before: the
 * keyring needs the bus address, and the probe needs both. If a step fails, dropping the
 * half-built object ends what was already started and removes its folder.
 */
#include "tavro/e2e/secret_service.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace tavro::e2e {

std::expected<std::unique_ptr<SecretService>, std::string> SecretService::start() {
  auto service = std::unique_ptr<SecretService>(new SecretService());
  service->m_dir = std::make_unique<TempDir>();
  const auto& dir = service->m_dir->path();
  const auto home = dir / "home";
  const auto runtime = dir / "runtime";
  std::filesystem::create_directories(home / ".local/share");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  // A socket path rather than an abstract name: it works across network namespaces.
  ChildOptions bus_options;
  // --nofork keeps the daemon in the process that Child watches and can stop. --print-address=1
  // writes the address to standard output, where wait_output() looks for it.
  bus_options.args = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir / "bus").string(),
                      "--print-address=1"};
  auto bus = Child::start("dbus-daemon", bus_options);
  if (!bus) return std::unexpected(bus.error());
  service->m_bus = std::move(*bus);
  if (!service->m_bus->wait_output("unix:", 20s)) return std::unexpected("dbus-daemon did not start");
  auto out = service->m_bus->out();
  // Drops the line end, which would otherwise become part of the environment value:
  // "unix:path=/tmp/d/bus,guid=1" and a newline becomes the same text without the newline.
  service->m_address = out.substr(0, out.find('\n'));

  // The keyring and the probe share these settings, so the probe talks to this bus and not to the
  // harness's.
  ChildOptions env;
  env.env_set = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_RUNTIME_DIR", runtime.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", service->m_address}};
  // The daemon refuses an empty password; the keyring is thrown away with the folder.
  ChildOptions keyring_options = env;
  // --foreground keeps the daemon from detaching, so it stays in the process group of the bash
  // that Child started and ends with it.
  keyring_options.args = {
      "-c", "printf tavro-harness | exec gnome-keyring-daemon --foreground --unlock --components=secrets"};
  auto keyring = Child::start("bash", keyring_options);
  if (!keyring) return std::unexpected(keyring.error());
  service->m_keyring = std::move(*keyring);

  // A running daemon may not answer yet, so the full round trip is repeated with 100 ms between
  // attempts. The && chain means that a pass needs all three commands to succeed; the output
  // checked is that of the lookup.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto stored = run_capture({"bash", "-c",
                               "printf probe | secret-tool store --label=probe tavro-e2e probe && "
                               "secret-tool lookup tavro-e2e probe && "
                               "secret-tool clear tavro-e2e probe"},
                              env, 10s);
    if (stored && stored->starts_with("probe")) return service;
    // Once the keyring process has ended, more attempts cannot succeed, so the loop stops early
    // and its error output is reported.
    if (!service->m_keyring->running()) break;
    std::this_thread::sleep_for(100ms);
  }
  return std::unexpected("gnome-keyring did not answer: " + service->m_keyring->err());
}

// The keyring is a client of the bus, so it goes first. m_dir is destroyed after this body, when
// nothing started here should need the socket or the keyring files.
SecretService::~SecretService() {
  m_keyring.reset();
  m_bus.reset();
}

// Reaches children started afterwards, since Child copies the environment at each start; those
// already running keep their old address. Changing the environment is not safe while other threads
// read it.
void SecretService::use_in_this_process() const {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

}  // namespace tavro::e2e
