// The platform double's HTTPS server: serves registered pages, scripted
// responses, static test pages and the demo panel; answers the control API
// under "/__double/" and takes the reports pages POST to "/__report".
// Listens on loopback only. start() and stop() from one controlling thread;
// state() and signin() from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/platform_double/signin_service.hpp>
#include <tavro/platform_double/state.hpp>

namespace tavro::platform_double {

struct ServerOptions {
  std::string cert_file;  // PEM leaf (followed by any intermediates)
  std::string key_file;   // PEM private key
  std::string host = "127.0.0.1";
  int port = 0;                      // 0: any free port
  std::filesystem::path static_dir;  // empty: no static files
};

class PlatformDouble {
 public:
  static std::expected<std::unique_ptr<PlatformDouble>, std::string> start(const ServerOptions& options);
  ~PlatformDouble();
  PlatformDouble(const PlatformDouble&) = delete;
  PlatformDouble& operator=(const PlatformDouble&) = delete;

  int port() const;
  DoubleState& state();
  SigninService& signin();
  void stop();

  struct Impl;

 private:
  explicit PlatformDouble(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavro::platform_double
